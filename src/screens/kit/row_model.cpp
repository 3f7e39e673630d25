#include "screens/kit/row_model.h"

#include <algorithm>

namespace corvane {

namespace {

const QString kKey = QStringLiteral("key");

} // namespace

RowModel::RowModel(const QList<Field>& fields, QObject* parent) : QAbstractListModel(parent) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        m_fields.append(fields[i].name);
        m_roles.insert(Qt::UserRole + 1 + int(i), fields[i].role.isEmpty() ? fields[i].name.toUtf8() : fields[i].role);
    }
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
    const qsizetype before = m_rows.size();
    const auto sameKey = [](const QVariantMap& a, const QVariantMap& b) { return a.value(kKey) == b.value(kKey); };
    // The rows that stay in place: those before and after the stretch whose
    // keys differ.
    qsizetype head = 0;
    while (head < m_rows.size() && head < rows.size() && sameKey(m_rows[head], rows[head]))
        ++head;
    qsizetype tail = 0;
    while (tail < m_rows.size() - head && tail < rows.size() - head &&
           sameKey(m_rows[m_rows.size() - 1 - tail], rows[rows.size() - 1 - tail]))
        ++tail;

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
}

} // namespace corvane
