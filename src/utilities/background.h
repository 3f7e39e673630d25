#pragma once

#include "utilities/exceptions.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <type_traits>
#include <utility>

namespace corvane {

// Runs callback(input) on a background worker and completes on the event loop
// with its result or its failure. It does nothing else: no fallback, no
// catching beyond turning a foreign failure into an Exception, no logging.
// The callback must not touch state of the event loop.
template <typename F, typename In>
auto safeCompute(F callback, In input) -> QCoro::Task<std::invoke_result_t<F, const In&>> {
    using Result = std::invoke_result_t<F, const In&>;
    QFuture<Result> future =
        QtConcurrent::run([cb = std::move(callback), in = std::move(input)]() -> Result {
            try {
                return cb(in);
            } catch (const Exception&) {
                throw;
            } catch (const std::exception& e) {
                throw Exception(QString::fromUtf8(e.what()));
            }
        });
    co_return co_await future;
}

// Lets go of `held` on a worker: freeing the last reference to a large tree
// of records (a status record, a screen's lists) takes the event loop a
// while. What else still refers to part of it keeps that part. `held` must
// not be reached from the event loop any more except through such references.
template <typename T> void releaseInBackground(T held) {
    (void)QtConcurrent::run([kept = std::move(held)]() mutable { T gone = std::move(kept); });
}

// How deep arrays and objects may nest in JSON text from outside (answers,
// files). Real records nest well under 20 levels; text nested deeper is
// refused while it is parsed, before a tree that deep exists, so no reader
// or writer ever recurses through one.
constexpr int kMaxJsonDepth = 64;

// Decodes JSON text. Any failure of the JSON syntax becomes an Exception whose
// text starts with "FormatException: "; text nested deeper than kMaxJsonDepth
// fails with "FormatException: JSON nested too deeply".
nlohmann::json decodeJson(const QString& text);
nlohmann::json decodeJson(const QByteArray& utf8);
// decodeJson for readers that need the keys in the order of the text. Keys
// are found through an index while the tree is built, so an object with many
// keys takes linear time; of a repeated key the last value counts, in the
// place of the first.
nlohmann::ordered_json decodeOrderedJson(const QByteArray& utf8);

// Decodes JSON text and checks that the value is of type T: nlohmann::json::array_t
// for a list, nlohmann::json::object_t for a map. A value of another type fails.
template <typename T> T parseJson(const QString& text) {
    nlohmann::json value = decodeJson(text);
    if constexpr (std::is_same_v<T, nlohmann::json::array_t>) {
        if (!value.is_array())
            throw Exception(QStringLiteral("FormatException: expected a JSON list"));
    } else if constexpr (std::is_same_v<T, nlohmann::json::object_t>) {
        if (!value.is_object())
            throw Exception(QStringLiteral("FormatException: expected a JSON object"));
    } else {
        static_assert(std::is_same_v<T, nlohmann::json>, "parseJson takes a list, map or any value");
    }
    return std::move(value).template get<T>();
}

template <typename T> QCoro::Task<T> decodeInBackground(QString text) {
    co_return co_await safeCompute(&parseJson<T>, std::move(text));
}

} // namespace corvane
