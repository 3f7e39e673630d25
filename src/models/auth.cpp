/*
 * Converts sign-in settings between JSON and the Auth record. Reading collects each value into an
 * optional first and builds the record only once all keys have been visited; writing puts every
 * key out, even for empty values.
 */
#include "models/auth.h"

namespace corvane {

Auth Auth::fromJson(const nlohmann::json& object) {
    if (!object.is_object())
        throw Exception(QStringLiteral("Auth: not a JSON object"));
    Opt<bool> oauth2;
    Opt<QString> clientId, code, state, codeUrl, redirectUri, audience, connection;
    Opt<QStringList> providers;
    JsonReader reader(object, "Auth");
    reader("oauth2", oauth2, Rule::Required);
    reader("clientId", clientId, Rule::Required);
    reader("code", code, Rule::Required);
    reader("state", state, Rule::Required);
    reader("codeUrl", codeUrl, Rule::Required);
    // This key is spelled with an underscore, unlike its neighbours, and toJson() must use the
    // same spelling.
    reader("redirect_uri", redirectUri, Rule::Required);
    reader("audience", audience, Rule::Required);
    reader("connection", connection, Rule::Optional);
    reader("providers", providers, Rule::OptionalEmptyList);
    // Values are matched by position, and several neighbours are strings, so a swapped pair would
    // still compile. Only connection has a fallback; the others are dereferenced unchecked and
    // rely on their rules above.
    return Auth{*oauth2,   *clientId,    *code,     *state,
                *codeUrl,  *redirectUri, *audience, connection.value_or(QString()),
                *providers};
}

OrderedJson Auth::toJson() const {
    // Starting from an explicit array makes an empty provider list come out as [] and not null.
    OrderedJson list = OrderedJson::array();
    for (const QString& provider : providers)
        list.push_back(provider.toStdString());
    return OrderedJson{
        {"oauth2", oauth2},
        {"clientId", clientId.toStdString()},
        {"code", code.toStdString()},
        {"state", state.toStdString()},
        {"codeUrl", codeUrl.toStdString()},
        {"redirect_uri", redirect_uri.toStdString()},
        {"audience", audience.toStdString()},
        {"connection", connection.toStdString()},
        {"providers", std::move(list)},
    };
}

Auth parseAuth(const QString& text) {
    return Auth::fromJson(decodeJson(text));
}

} // namespace corvane
