/*
 * Turns reported sizes and drawn frames into the covered flag.
 */
#include "widgets/orientation_cover.h"

namespace corvane {

void OrientationCoverState::sizeSeen(QSizeF size) {
    if (m_lastSize && *m_lastSize != size) {
        setCovered(true);
        if (!m_waitingForStableSize) {
            m_waitingForStableSize = true;
            m_checkAgainst = size;
        }
    }
    m_lastSize = size;
}

void OrientationCoverState::frameDrawn(QSizeF size) {
    if (!m_waitingForStableSize)
        return;
    // Sizes A, B, C before a frame: the check holds B, so the frame at C only moves it to C and
    // the next one at C uncovers.
    if (size == m_checkAgainst) {
        m_waitingForStableSize = false;
        setCovered(false);
    } else {
        m_checkAgainst = size;
    }
}

void OrientationCoverState::setCovered(bool covered) {
    if (covered == m_covered)
        return;
    m_covered = covered;
    emit coveredChanged();
}

} // namespace corvane
