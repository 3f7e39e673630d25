#include "screens/kit/row_model.h"

#include "utilities/milestones.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

const QString kKey = QStringLiteral("key");

// The rows that stay in place from `before` to `after`: how many at the
// head and at the tail have the same keys, around the stretch that differs.
std::pair<qsizetype, qsizetype> common(const QList<QVariantMap>& before, const QList<QVariantMap>& after) {
    const auto sameKey = [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(kKey) == b.value(kKey);
    };
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && sameKey(before[head], after[head]))
        ++head;
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           sameKey(before[before.size() - 1 - tail], after[after.size() - 1 - tail]))
        ++tail;
    return {head, tail};
}

} // namespace

RowModel::RowModel(const QList<Field>& fields, QObject* parent) : QAbstractListModel(parent) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        m_fields.append(fields[i].name);
        m_roles.insert(Qt::UserRole + 1 + int(i), fields[i].role.isEmpty() ? fields[i].name.toUtf8() : fields[i].role);
    }
    m_slices.setInterval(kSliceInterval);
    connect(&m_slices, &QTimer::timeout, this, &RowModel::showMore);
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    const int field = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || field < 0 || field >= m_fields.size())
        return QVariant();
    return m_rows[index.row()].value(m_fields[field]);
}

QHash<int, QByteArray> RowModel::roleNames() const {
    return m_roles;
}

void RowModel::setRows(QList<QVariantMap> rows) {
    // How many rows the view gets now: all of them, unless many come after
    // the rows it keeps (a load) or the list is made anew; while slices are
    // under way, as many as it shows, and the slices go on.
    qsizetype shown = rows.size();
    std::optional<std::pair<qsizetype, qsizetype>> kept;
    if (!m_waiting.isEmpty()) {
        shown = std::min(rows.size(), std::max<qsizetype>(m_rows.size(), kSliceRows));
    } else {
        kept = common(m_rows, rows);
        const auto [head, tail] = *kept;
        const bool madeAnew = head == 0 && tail == 0 && !m_rows.isEmpty();
        if (madeAnew)
            shown = std::min<qsizetype>(rows.size(), kSliceRows);
        else if (tail == 0)
            shown = std::min(rows.size(), head + kSliceRows);
    }
    // Cut, the list ends elsewhere: the rows that stay are found again over
    // the rows shown.
    if (shown < rows.size())
        kept.reset();
    m_waiting = rows.mid(shown);
    rows.resize(shown);
    show(std::move(rows), kept);
    if (m_waiting.isEmpty()) {
        m_slices.stop();
        milestones::reach(milestones::Point::RowsPrepared);
    } else if (!m_slices.isActive()) {
        m_slices.start();
    }
}

void RowModel::showMore() {
    const qsizetype slice = std::min<qsizetype>(m_waiting.size(), kSliceRows);
    if (slice > 0) {
        const qsizetype at = m_rows.size();
        beginInsertRows(QModelIndex(), int(at), int(at + slice - 1));
        m_rows.append(m_waiting.mid(0, slice));
        m_waiting.remove(0, slice);
        endInsertRows();
        emit countChanged();
    }
    if (m_waiting.isEmpty()) {
        m_slices.stop();
        milestones::reach(milestones::Point::RowsPrepared);
    }
}

void RowModel::show(QList<QVariantMap> rows, std::optional<std::pair<qsizetype, qsizetype>> kept) {
    const qsizetype before = m_rows.size();
    const auto [head, tail] = kept ? *kept : common(m_rows, rows);

    // No row stays: the list is made anew (and the view lets go of the old
    // rows' delegates at once).
    if (head == 0 && tail == 0 && !m_rows.isEmpty()) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        if (m_rows.size() != before)
            emit countChanged();
        return;
    }

    // Re-emits the fields that changed of the row at `at`, now `row`.
    const auto update = [this](qsizetype at, QVariantMap row) {
        QList<int> changed;
        for (qsizetype f = 0; f < m_fields.size(); ++f)
            if (m_rows[at].value(m_fields[f]) != row.value(m_fields[f]))
                changed.append(Qt::UserRole + 1 + int(f));
        m_rows[at] = std::move(row);
        if (!changed.isEmpty())
            emit dataChanged(index(int(at)), index(int(at)), changed);
    };
    for (qsizetype i = 0; i < head; ++i)
        update(i, std::move(rows[i]));

    const qsizetype removed = m_rows.size() - head - tail;
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(head + removed - 1));
        m_rows.remove(head, removed);
        endRemoveRows();
    }
    const qsizetype added = rows.size() - head - tail;
    if (added > 0) {
        beginInsertRows(QModelIndex(), int(head), int(head + added - 1));
        m_rows.insert(head, added, QVariantMap());
        for (qsizetype i = head; i < head + added; ++i)
            m_rows[i] = std::move(rows[i]);
        endInsertRows();
    }
    for (qsizetype i = rows.size() - tail; i < rows.size(); ++i)
        update(i, std::move(rows[i]));
    if (m_rows.size() != before)
        emit countChanged();
}

void RowModel::setValue(const QString& key, const QString& field, const QVariant& value) {
    const qsizetype f = m_fields.indexOf(field);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].value(kKey).toString() != key)
            continue;
        if (m_rows[i].value(field) != value) {
            m_rows[i].insert(field, value);
            if (f >= 0)
                emit dataChanged(index(int(i)), index(int(i)), {Qt::UserRole + 1 + int(f)});
        }
        return;
    }
    // A row still to come takes the value with it.
    for (QVariantMap& row : m_waiting)
        if (row.value(kKey).toString() == key) {
            row.insert(field, value);
            return;
        }
}

} // namespace corvane
