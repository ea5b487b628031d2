#include "app/startpage.h"

#include "web/createrequestinterceptor.h"

QUrl StartPage::resolve(const QUrl &url) const
{
    return startPageUrl(url);
}
