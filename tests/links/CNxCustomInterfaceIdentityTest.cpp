#include "links/CNxCustomInterfaceIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

TEST(CNxCustomInterfaceIdentityTest, DefaultTakesAnyProductOfTheVendorAndAnyInterface)
{
    const CNxCustomInterfaceIdentity identity;
    EXPECT_TRUE(identity.MatchesDevice(0x8865, 0x8857));
    EXPECT_TRUE(identity.MatchesDevice(0x8865, 0x0001));
    EXPECT_FALSE(identity.MatchesDevice(0x8864, 0x8857));
    EXPECT_TRUE(identity.MatchesInterface(3));
}

TEST(CNxCustomInterfaceIdentityTest, ParsesVendorProductAndInterface)
{
    struct Case {
        const char* text;
        std::optional<CNxCustomInterfaceIdentity> expected;
    };
    const std::vector<Case> cases = {
        {"8865", CNxCustomInterfaceIdentity{0x8865, std::nullopt, std::nullopt}},
        {"abCD:8857", CNxCustomInterfaceIdentity{0xABCD, 0x8857, std::nullopt}},
        {"8865:8857:1", CNxCustomInterfaceIdentity{0x8865, 0x8857, 1}},
        {"8865::2", CNxCustomInterfaceIdentity{0x8865, std::nullopt, 2}},
        {"", std::nullopt},
        {"12345", std::nullopt},
        {"8865:xyz", std::nullopt},
        {"8865:8857:", std::nullopt},
        {"8865:8857:256", std::nullopt},
        {"8865:8857:1:2", std::nullopt},
        {"0x8865", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<CNxCustomInterfaceIdentity> parsed = CNxCustomInterfaceIdentity::Parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->vendorId, c.expected->vendorId);
            EXPECT_EQ(parsed->productId, c.expected->productId);
            EXPECT_EQ(parsed->interfaceNumber, c.expected->interfaceNumber);
        }
    }
}
