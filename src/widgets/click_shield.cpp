#include "widgets/click_shield.h"

#include <QGuiApplication>
#include <QPointerEvent>
#include <QQuickWindow>
#include <QStyleHints>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// `items` in the order they are drawn, bottom first.
QList<QQuickItem*> drawnOrder(QList<QQuickItem*> items) {
    std::stable_sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    return items;
}

// Disables the pointer handlers that would take a press in `item` and the
// items inside it, and keeps them in `held`. A hover or wheel handler takes
// no press and is left alone.
void holdHandlers(QQuickItem* item, QList<QPointer<QObject>>& held) {
    if (!item->isVisible() || !item->isEnabled())
        return;
    for (QObject* child : item->children()) {
        if (!child->inherits("QQuickPointerHandler") || child->inherits("QQuickHoverHandler") ||
            child->inherits("QQuickWheelHandler") || !child->property("enabled").toBool())
            continue;
        child->setProperty("enabled", false);
        held.append(child);
    }
    for (QQuickItem* inner : item->childItems())
        holdHandlers(inner, held);
}

} // namespace

ClickShield::~ClickShield() {
    if (m_window)
        m_window->removeEventFilter(this);
}

void ClickShield::setOverlay(QQuickItem* overlay) {
    if (overlay == m_overlay)
        return;
    if (m_overlay)
        disconnect(m_overlay, nullptr, this, nullptr);
    m_overlay = overlay;
    m_last = Press{};
    m_closing.clear();
    setWindow(overlay ? overlay->window() : nullptr);
    if (overlay) {
        connect(overlay, &QQuickItem::windowChanged, this, &ClickShield::setWindow);
        connect(overlay, &QQuickItem::childrenChanged, this, &ClickShield::watchLayers);
        watchLayers();
    }
    emit overlayChanged();
}

void ClickShield::watchLayers() {
    if (!m_overlay)
        return;
    QList<QPointer<QObject>> modals;
    for (QQuickItem* layer : m_overlay->childItems()) {
        QObject* popup = layer->parent();
        if (!popup || !popup->inherits("QQuickPopup"))
            continue;
        connect(popup, SIGNAL(aboutToHide()), this, SLOT(layerClosing()), Qt::UniqueConnection);
        connect(popup, SIGNAL(closed()), this, SLOT(layerClosed()), Qt::UniqueConnection);
        if (!popup->property("modal").toBool())
            continue;
        modals.append(popup);
        if (!m_modals.contains(popup))
            m_layersMovedSinceInput = true;
    }
    m_modals = modals;
}

void ClickShield::layerClosing() {
    QObject* popup = sender();
    if (!popup || !popup->property("modal").toBool() || !m_overlay)
        return;
    Closing closing;
    closing.popup = popup;
    for (QQuickItem* layer : m_overlay->childItems())
        if (layer->parent() == popup)
            closing.area = layer->mapRectToScene(QRectF(0, 0, layer->width(), layer->height()));
    // The first modal layer to close after an input closes because of it;
    // one that closes after another one came or went since (a run's
    // progress came after the press that started the run) closes by itself.
    closing.byInput = !m_layersMovedSinceInput;
    m_layersMovedSinceInput = true;
    m_closing.append(closing);
}

void ClickShield::layerClosed() {
    for (Closing& closing : m_closing)
        if (closing.popup == sender() && closing.goneAt < 0)
            closing.goneAt = m_clock.elapsed();
}

bool ClickShield::aimedAtVanishedLayer(const QPointF& scenePosition) const {
    const qint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const qint64 now = m_clock.elapsed();
    for (const Closing& closing : m_closing)
        if (!closing.byInput && closing.goneAt >= 0 && now - closing.goneAt < interval &&
            closing.area.contains(scenePosition))
            return true;
    return false;
}

void ClickShield::setWindow(QQuickWindow* window) {
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool ClickShield::secondPress(quint64 time, const QPointF& scenePosition, bool touch) const {
    if (!m_last.valid || touch != m_last.touch || time < m_last.time)
        return false;
    const QStyleHints* hints = QGuiApplication::styleHints();
    const qreal distance = touch ? hints->touchDoubleTapDistance() : hints->mouseDoubleClickDistance();
    const QPointF moved = scenePosition - m_last.scenePosition;
    return time - m_last.time < quint64(hints->mouseDoubleClickInterval()) && qAbs(moved.x()) <= distance &&
           qAbs(moved.y()) <= distance;
}

QList<QQuickItem*> ClickShield::layers() const { return drawnOrder(m_overlay->childItems()); }

QList<QQuickItem*> ClickShield::shownLayers() const {
    QList<QQuickItem*> shown;
    for (QQuickItem* layer : layers()) {
        QObject* popup = layer->parent();
        if (popup && popup->inherits("QQuickPopup")) {
            // Its "visible" turns false as it starts to close.
            if (popup->inherits("QQuickToolTip") || !popup->property("visible").toBool())
                continue;
        }
        if (layer->isVisible())
            shown.append(layer);
    }
    return shown;
}

qsizetype ClickShield::layerAt(const QList<QQuickItem*>& layers, const QPointF& scenePosition) {
    for (qsizetype at = layers.size() - 1; at >= 0; --at) {
        QQuickItem* layer = layers.at(at);
        if (layer->isVisible() && layer->contains(layer->mapFromScene(scenePosition)))
            return at;
    }
    return -1;
}

bool ClickShield::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || m_delivering || !m_overlay)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        // A key closes layers as a press does (Escape).
        m_layersMovedSinceInput = false;
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
        m_layersMovedSinceInput = false;
        if (std::exchange(m_refusing, false)) {
            event->accept();
            return true;
        }
        return false;
    default:
        return false;
    }
    auto* pointer = static_cast<QPointerEvent*>(event);
    if (!pointer->isBeginEvent())
        return false;
    m_layersMovedSinceInput = false;
    const quint64 pressTime = pointer->timestamp();
    const bool touch =
        pointer->device() && pointer->device()->type() == QInputDevice::DeviceType::TouchScreen;
    // A double click's second press comes again as the double click, and a
    // touch that the window did not take comes again as a mouse press: each
    // goes where that press went.
    if (event->type() == QEvent::MouseButtonDblClick ||
        (touch && event->type() == QEvent::MouseButtonPress)) {
        if (m_last.refused && m_last.time == pressTime) {
            event->accept();
            return true;
        }
    } else {
        QPointF pressedAt;
        for (const QEventPoint& point : pointer->points()) {
            if (point.state() == QEventPoint::Pressed) {
                pressedAt = point.scenePosition();
                break;
            }
        }
        const QList<QQuickItem*> shown = shownLayers();
        const bool changed =
            !std::equal(m_last.shown.cbegin(), m_last.shown.cend(), shown.cbegin(), shown.cend(),
                        [](const QPointer<QQuickItem>& was, QQuickItem* is) { return was == is; });
        // Only the first press after a layer went can have been aimed at
        // it; the layers still fading are kept for the next one.
        const bool aimedAtGone = aimedAtVanishedLayer(pressedAt) && layerAt(shown, pressedAt) < 0;
        m_closing.removeIf([](const Closing& closing) { return closing.goneAt >= 0 || !closing.popup; });
        const bool refused =
            aimedAtGone || (secondPress(pressTime, pressedAt, touch) && (m_last.refused || changed));
        // A press that went nowhere leaves the layers it was measured from.
        if (!refused)
            m_last.shown = QList<QPointer<QQuickItem>>(shown.cbegin(), shown.cend());
        m_last.time = pressTime;
        m_last.scenePosition = pressedAt;
        m_last.touch = touch;
        m_last.refused = refused;
        m_last.valid = true;
        m_refusing = refused;
        if (refused) {
            event->accept();
            return true;
        }
    }

    const QList<QQuickItem*> drawn = layers();
    // The lowest of the layers drawn topmost at the pressed points; a point
    // beside every layer reaches the page as it is.
    qsizetype lowest = drawn.size();
    for (const QEventPoint& point : pointer->points()) {
        if (point.state() != QEventPoint::Pressed)
            continue;
        const qsizetype at = layerAt(drawn, point.scenePosition());
        lowest = at < 0 ? -1 : std::min(lowest, at);
        if (at < 0)
            break;
    }
    if (lowest < 0 || lowest == drawn.size())
        return false;

    // What is drawn below: the overlay's lower layers, and everything drawn
    // before the overlay at each level up to the window's root.
    QList<QPointer<QObject>> held;
    for (qsizetype at = 0; at < lowest; ++at)
        holdHandlers(drawn.at(at), held);
    for (QQuickItem* node = m_overlay; QQuickItem* parent = node->parentItem(); node = parent) {
        for (QQuickItem* sibling : drawnOrder(parent->childItems())) {
            if (sibling == node)
                break;
            holdHandlers(sibling, held);
        }
    }
    if (held.isEmpty())
        return false;
    m_delivering = true;
    static_cast<QObject*>(m_window.data())->event(event);
    m_delivering = false;
    for (const QPointer<QObject>& handler : held) {
        if (handler)
            handler->setProperty("enabled", true);
    }
    return true;
}

} // namespace corvane
