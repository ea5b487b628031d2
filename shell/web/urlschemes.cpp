#include "web/urlschemes.h"

#include "app/constants.h"

#include <QStringList>
#include <QWebEngineUrlScheme>

namespace {

const QStringList &shellSchemeNames()
{
    static const QStringList names{
        Constants::enumToString(Constants::UrlSchema::zivzip),
        Constants::enumToString(Constants::UrlSchema::zivfile),
    };
    return names;
}

} // namespace

void registerUrlSchemes()
{
    // SecureScheme | LocalAccessAllowed | ServiceWorkersAllowed | ContentSecurityPolicyIgnored
    // | CorsEnabled (0xd5): the packaged web application behaves like a secure origin that may
    // reach local files and call fetch() across the two schemes.
    const QWebEngineUrlScheme::Flags flags = QWebEngineUrlScheme::SecureScheme
            | QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::ServiceWorkersAllowed
            | QWebEngineUrlScheme::ContentSecurityPolicyIgnored | QWebEngineUrlScheme::CorsEnabled;

    for (const QString &name : shellSchemeNames()) {
        const QByteArray name8 = name.toLatin1();
        if (QWebEngineUrlScheme::schemeByName(name8).name() == name8)
            continue;
        QWebEngineUrlScheme scheme(name8);
        scheme.setFlags(flags);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}
