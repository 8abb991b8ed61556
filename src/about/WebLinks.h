// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The maker's web site (scheme and host, no trailing slash) and support mail address, fixed when the tool is
// built (CMake cache variables FRAMECLEAVE_SITE_URL and FRAMECLEAVE_SUPPORT_EMAIL).
QString SiteUrl();
QString SupportEmail();

/** The texts handed to UnitCommon::ShellOpen, each built on the settings above. */
namespace fc::links {

QString productHome();
QString tutorial();
QString makerHome();
QString supportPage();
QString mailToSupport();

} // namespace fc::links

namespace fc {

QString productName();
/** "1.3.1.4": the project version of the build. */
QString versionText();
QString copyrightLine();

} // namespace fc
