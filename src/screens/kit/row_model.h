#pragma once

// The rows of a screen's list as a list model: one role per field of the
// rows' maps, by the field's name or the name given to it. setRows() takes the whole list as the
// screen's state builds it and tells the view only what changed: rows are
// matched by their "key" field, the rows before and after a changed stretch
// stay (their delegates too), a row whose fields changed is re-emitted with
// those fields' roles only, and the rest are removed and inserted. When no
// row stays, the model is reset.
//
// A long list that arrives at once (a load) reaches the view in slices: the
// first kSliceRows rows at once, kSliceRows more every kSliceInterval, so
// that the view never makes more than a few delegates in one frame. Until
// the last slice the view holds the first rows of the list (count()), and a
// new list meanwhile keeps as many shown.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <utility>

namespace corvane {

class RowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int kSliceRows = 4;
    // About a frame: one slice of delegates per frame.
    static constexpr std::chrono::milliseconds kSliceInterval{16};

    // A field of the rows and its role's name: the field's own, or another
    // one where the delegate has a property of that name already.
    struct Field {
        QString name;
        QByteArray role;
    };
    // Every row has a "key" field that tells it from the other rows.
    RowModel(const QList<Field>& fields, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The rows the view holds so far.
    int count() const { return int(m_rows.size()); }
    const QList<QVariantMap>& rows() const { return m_rows; }
    // Every row of the last list has reached the view.
    bool complete() const { return m_waiting.isEmpty(); }
    void setRows(QList<QVariantMap> rows);
    // Sets one field of the row with `key`, re-emitted when it changed.
    void setValue(const QString& key, const QString& field, const QVariant& value);

signals:
    void countChanged();

private:
    // Makes the view's rows `rows` with as few changes as the keys allow;
    // `kept`, when known, is how many rows at the head and at the tail stay.
    void show(QList<QVariantMap> rows, std::optional<std::pair<qsizetype, qsizetype>> kept);
    // The next slice of the waiting rows.
    void showMore();

    QStringList m_fields;
    QHash<int, QByteArray> m_roles;
    QList<QVariantMap> m_rows;
    // The rest of the list, after m_rows, for the slices to come.
    QList<QVariantMap> m_waiting;
    QTimer m_slices;
};

} // namespace corvane
