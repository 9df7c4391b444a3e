// The web pages the application opens in the desktop's browser: help,
// support, the product page and the pages that share the product page.
#pragma once

#include <string>
#include <string_view>

class TGlobalObject;

enum class TWebPage {
    wpHelp,
    wpSupport,
    wpProduct,
    // Share pages of services that still take shared links (Google+,
    // del.icio.us, StumbleUpon and Digg's submit page have closed).
    wpFacebook,
    wpTwitter,
    wpReddit,
};

inline constexpr std::string_view kSupportUrl = "https://plumo.example.org/support.htm";
// Fixed texts of the share pages, already percent-encoded.
inline constexpr std::string_view kShareTitle = "Plumo%20WMV%20MP4%20Converter";
inline constexpr std::string_view kTweetText =
    "Plumo%20WMV%20MP4%20Converter%20-%20a%20video%20and%20audio%20converter%20for%20Linux";

// The address of a page. The product address is appended to the share
// pages' queries as it stands.
std::string WebPageUrl(TWebPage page, const TGlobalObject& global);
