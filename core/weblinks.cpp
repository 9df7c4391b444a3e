/*
 * Builds each page's address from fixed texts and the addresses the global object supplies; the
 * share pages put the product address into their query unchanged.
 */
#include "weblinks.h"

#include "globalobject.h"

std::string WebPageUrl(TWebPage page, const TGlobalObject& global) {
    const std::string& product = global.ProductUrl();
    const std::string title = "&title=" + std::string(kShareTitle);
    switch (page) {
    case TWebPage::wpHelp:
        return global.HelpUrl();
    case TWebPage::wpSupport:
        return std::string(kSupportUrl);
    case TWebPage::wpProduct:
        return product;
    case TWebPage::wpFacebook:
        return "https://www.facebook.com/sharer/sharer.php?u=" + product;
    case TWebPage::wpTwitter:
        return "https://twitter.com/intent/tweet?text=" + std::string(kTweetText) +
               "&url=" + product;
    case TWebPage::wpReddit:
        return "https://www.reddit.com/submit?url=" + product + title;
    }
    // Reached only by a value outside the enumerators, which then gets the product page.
    return product;
}
