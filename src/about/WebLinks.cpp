// SPDX-License-Identifier: MIT
#include "WebLinks.h"

#include "BuildInfo.h"

#include <string_view>

namespace {

constexpr std::string_view siteUrl = FRAMECLEAVE_SITE_URL;

// Every path is appended with its own leading slash, so a trailing one here would give "//" in every link.
static_assert(!siteUrl.empty() && siteUrl.back() != '/', "FRAMECLEAVE_SITE_URL must not end with a slash");
static_assert(siteUrl.find("://") != std::string_view::npos, "FRAMECLEAVE_SITE_URL needs a scheme (https://...)");

} // namespace

QString SiteUrl()
{
    return QStringLiteral(FRAMECLEAVE_SITE_URL);
}

QString SupportEmail()
{
    return QStringLiteral(FRAMECLEAVE_SUPPORT_EMAIL);
}

namespace fc::links {

QString productHome()
{
    return SiteUrl() + QStringLiteral("/framecleave/");
}

QString tutorial()
{
    return SiteUrl() + QStringLiteral("/framecleave/tutorial.html");
}

QString makerHome()
{
    return SiteUrl();
}

QString supportPage()
{
    return SiteUrl() + QStringLiteral("/support.html");
}

QString mailToSupport()
{
    // The blank after "mailto:" and the raw blank in the subject are what the desktop openers have always been
    // given; both are passed through untouched.
    return QStringLiteral("mailto: ") + SupportEmail() + QStringLiteral("?subject=Quorvel Framecleave");
}

} // namespace fc::links

namespace fc {

QString productName()
{
    return QStringLiteral("Quorvel Framecleave");
}

QString versionText()
{
    return QStringLiteral(FRAMECLEAVE_VERSION);
}

QString copyrightLine()
{
    return QStringLiteral(FRAMECLEAVE_COPYRIGHT);
}

} // namespace fc
