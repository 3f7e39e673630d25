#pragma once

#include <QException>
#include <QString>

#include <string>

namespace corvane {

// The one failure type of the program: it carries one text. Shown to people as
// "Exception: " followed by the text. Derives from QException so that a failure
// raised on a background worker crosses a QFuture unchanged.
class Exception : public QException {
public:
    explicit Exception(QString text) : m_text(std::move(text)), m_what(m_text.toStdString()) {}

    const QString& text() const noexcept { return m_text; }
    virtual QString toString() const { return QStringLiteral("Exception: ") + m_text; }
    const char* what() const noexcept override { return m_what.c_str(); }

    void raise() const override { throw *this; }
    Exception* clone() const override { return new Exception(*this); }

private:
    QString m_text;
    std::string m_what;
};

// A refused or missing sign-in ("Unauthorized", "401 Unauthorized", "Not logged in").
class AuthException : public Exception {
public:
    explicit AuthException(QString text) : Exception(std::move(text)) {}

    QString toString() const override { return QStringLiteral("AuthException: ") + text(); }
    void raise() const override { throw *this; }
    AuthException* clone() const override { return new AuthException(*this); }
};

// The text of any caught failure as it is shown to a person.
inline QString failureText(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->toString();
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

} // namespace corvane
