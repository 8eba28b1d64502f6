/*
 * Checks that TokenBox seals a token into "v1:" plus base64url text, and that open returns it only
 * for unchanged text under the same secret. Text without the prefix comes back as it is.
 */
#include "auth/token_box.hpp"

#include <gtest/gtest.h>

using corvila::auth::TokenBox;

namespace {

constexpr const char* SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(TokenBox, SealedTokensOpenUnderTheSameSecretOnly) {
    const TokenBox box(SECRET);
    for (const std::string& token : {std::string("ct-alice-1"), std::string(), std::string(1000, 'x')}) {
        // For the 10 bytes of "ct-alice-1" the size is 3 + (38 * 4 + 2) / 3 = 54.
        const auto sealed = box.seal(token);
        EXPECT_TRUE(sealed.starts_with("v1:"));
        // An empty token would be found at position 0, so a byte that base64url can't contain
        // stands in for it.
        EXPECT_EQ(sealed.find(token.empty() ? "\x01" : token), std::string::npos);
        // nonce 12 + tag 16 bytes around the token, in base64url without padding
        EXPECT_EQ(sealed.size(), 3 + ((28 + token.size()) * 4 + 2) / 3);
        EXPECT_EQ(box.open(sealed), token);
        EXPECT_EQ(TokenBox(std::string(SECRET, 63) + "0").open(sealed), std::nullopt);
    }
}

TEST(TokenBox, EveryWriteTakesAFreshNonce) {
    const TokenBox box(SECRET);
    EXPECT_NE(box.seal("ct-alice-1"), box.seal("ct-alice-1"));
}

TEST(TokenBox, AnyChangedCharacterFailsToOpen) {
    const TokenBox box(SECRET);
    const auto sealed = box.seal("ct-alice-1");
    // Starts after "v1:", because a damaged prefix would make the value a plain token.
    for (std::size_t i = 3; i < sealed.size(); ++i) {
        auto changed = sealed;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_EQ(box.open(changed), std::nullopt) << i;
    }
    // AAAA decodes to 3 bytes, fewer than the 28 of nonce and tag.
    for (std::string bad : {std::string("v1:"), std::string("v1:AAAA"), sealed.substr(0, sealed.size() - 1),
                            sealed + "A", std::string("v1:") + std::string(38, '=')}) {
        EXPECT_EQ(box.open(bad), std::nullopt) << bad;
    }
}

TEST(TokenBox, ValuesWithoutThePrefixAreReadAsPlainTokens) {
    const TokenBox box(SECRET);
    for (const char* plain : {"ct-alice-1", "", "V1:abc", "v2:abc"})
        EXPECT_EQ(box.open(plain), plain);
}

} // namespace
