#include "widgets/click_shield.h"

#include <QGuiApplication>
#include <QPointerEvent>
#include <QQuickWindow>
#include <QStyleHints>

#include <algorithm>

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
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    m_shown.clear();
    m_overlay = overlay;
    setWindow(overlay ? overlay->window() : nullptr);
    if (overlay) {
        connect(overlay, &QQuickItem::windowChanged, this, &ClickShield::setWindow);
        connect(overlay, &QQuickItem::childrenChanged, this, &ClickShield::watchLayers);
        watchLayers();
    }
    emit overlayChanged();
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

void ClickShield::watchLayers() {
    if (!m_overlay)
        return;
    for (QQuickItem* layer : m_overlay->childItems()) {
        if (m_shown.contains(layer))
            continue;
        m_shown.insert(layer, Shown{});
        // A barrier is made as its pop-up opens, shown.
        if (layer->isVisible())
            noteShown(layer);
        connect(layer, &QQuickItem::visibleChanged, this, [this, layer] {
            if (layer->isVisible())
                noteShown(layer);
        });
        connect(layer, &QObject::destroyed, this, [this, layer] { m_shown.remove(layer); });
    }
}

void ClickShield::noteShown(QQuickItem* layer) {
    Shown& shown = m_shown[layer];
    shown.since.start();
    shown.pressBefore = m_lastPress;
}

bool ClickShield::settled(QQuickItem* layer, quint64 pressTime) const {
    const auto it = m_shown.constFind(layer);
    if (it == m_shown.cend() || !it->since.isValid())
        return true;
    const qint64 interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (it->since.elapsed() < interval)
        return false;
    // A press earlier than the one before (another clock) counts as late.
    return it->pressBefore == 0 || pressTime < it->pressBefore ||
           pressTime - it->pressBefore >= quint64(interval);
}

QList<QQuickItem*> ClickShield::layers() const { return drawnOrder(m_overlay->childItems()); }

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
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        break;
    default:
        return false;
    }
    auto* pointer = static_cast<QPointerEvent*>(event);
    if (!pointer->isBeginEvent())
        return false;
    const quint64 pressTime = pointer->timestamp();
    const QList<QQuickItem*> drawn = layers();
    // The lowest of the layers drawn topmost at the pressed points; a point
    // beside every layer reaches the page as it is.
    qsizetype lowest = drawn.size();
    bool unsettled = false;
    for (const QEventPoint& point : pointer->points()) {
        if (point.state() != QEventPoint::Pressed)
            continue;
        const qsizetype at = layerAt(drawn, point.scenePosition());
        lowest = at < 0 ? -1 : std::min(lowest, at);
        if (at < 0)
            break;
        unsettled = unsettled || !settled(drawn.at(at), pressTime);
    }
    // A double click's second press reports its time twice.
    if (event->type() != QEvent::MouseButtonDblClick)
        m_lastPress = pressTime;
    if (lowest < 0 || lowest == drawn.size())
        return false;
    if (unsettled) {
        event->accept();
        return true;
    }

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
