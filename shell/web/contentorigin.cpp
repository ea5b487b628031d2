#include "web/contentorigin.h"

#include "app/constants.h"

namespace ContentOrigin {

bool isApplicationContent(const QUrl &url)
{
    using Constants::UrlSchema;
    const QString scheme = url.scheme().toLower();
    return scheme == Constants::enumToString(UrlSchema::zivzip)
        || scheme == Constants::enumToString(UrlSchema::zivfile)
        || scheme == Constants::enumToString(UrlSchema::file);
}

} // namespace ContentOrigin
