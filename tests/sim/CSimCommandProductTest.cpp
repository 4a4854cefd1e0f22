#include <gtest/gtest.h>

#include <thread>

#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "sim/CSimZP714Product.h"
#include "tests/sim/CHostTty.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kAnswerLimit = 2s;
// How long a test listens to make sure nothing comes.
constexpr auto kQuietSpell = 200ms;
// Longer than the simulated products' restart in these tests.
constexpr auto kRestartWait = 150ms;

const CNxProductWords kWords(std::array<CNxProductWords::WordBytes, 3>{
    {{0x01, 0x02, 0x03, 0x04}, {0x05, 0x06, 0x07, 0x08}, {0x09, 0x0A, 0x0B, 0x0C}}});

std::vector<uint8_t> WithWakeUp(std::vector<uint8_t> frame)
{
    frame.insert(frame.begin(), 0x00);
    return frame;
}

}  // namespace

TEST(CSimCommandProductTest, ChecksumIsTheTwosComplementOfTheByteSum)
{
    EXPECT_EQ(CSimCommandProduct::WithChecksum({0x04, 0xD0, 0x00, 0x00}),
              (std::vector<uint8_t>{0x04, 0xD0, 0x00, 0x00, 0xFF, 0x2C}));
    EXPECT_EQ(CSimCommandProduct::WithChecksum({0x06, 0xD7, 0x04, 0x00, 0x01, 0x31}),
              (std::vector<uint8_t>{0x06, 0xD7, 0x04, 0x00, 0x01, 0x31, 0xFE, 0xED}));
    EXPECT_EQ(CSimZP714Product::AcknowledgementFrame(), CSimCommandProduct::WithChecksum({0x04, 0xD0, 0x00, 0x00}));
}

TEST(CSimCommandProductTest, RX4400TakesOnlyWholeBootEntryFramesInOrder)
{
    CSimRX4400Product product({.bootEntryWords = kWords, .restartDelay = 20ms});
    CHostTty host(product.PortPath());
    ASSERT_TRUE(host.IsOpen());

    // The probe is answered with the 14-byte identity.
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{0x00, 0x00, 0x00}));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(host.Write(CSimRX4400Product::ProbeFrame()));
    const std::vector<uint8_t> identity = host.Read(14, kAnswerLimit);
    EXPECT_EQ(identity, CSimRX4400Product::IdentityFrame());
    EXPECT_EQ(identity.size(), 14u);

    // A frame with a wrong checksum, and the frames out of order, are not taken.
    std::vector<uint8_t> broken = CSimRX4400Product::BootEntryFrame(kWords.Word(0));
    broken.back() ^= 0x01;
    for (const std::vector<uint8_t>& frame :
         {broken, CSimRX4400Product::BootEntryFrame(kWords.Word(1)), CSimRX4400Product::BootEntryFrame(kWords.Word(0)),
          CSimRX4400Product::BootEntryFrame(kWords.Word(2))}) {
        ASSERT_TRUE(host.Write(frame));
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(kRestartWait);
    EXPECT_FALSE(product.InBootLoader());

    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(host.Write(CSimRX4400Product::BootEntryFrame(kWords.Word(index))));
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return product.InBootLoader(); }, kAnswerLimit));
    // Its boot loader answers the plain probe at 9600.
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{'1'}));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "2");
}

TEST(CSimCommandProductTest, ZP714AcknowledgesItsFramesAndMovesTo9600)
{
    CSimZP714Product product(
        {.applicationRate = 19200, .handshakeWords = kWords, .refusedBootEntryFrame = 3, .restartDelay = 20ms});
    CHostTty host(product.PortPath(), B19200);
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(WithWakeUp(CSimZP714Product::ProbeFrame())));
    EXPECT_EQ(host.Read(6, kAnswerLimit), CSimZP714Product::AcknowledgementFrame());

    // From the acknowledged probe on, the application talks at 9600.
    ASSERT_TRUE(host.SetSpeed(B9600));
    const std::vector<std::vector<uint8_t>> answers = {CSimZP714Product::AcknowledgementFrame(),
                                                       CSimZP714Product::AcknowledgementFrame(),
                                                       CSimZP714Product::RefusalFrame()};
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(host.Write(CSimZP714Product::BootEntryFrame(kWords.Word(index))));
        EXPECT_EQ(host.Read(6, kAnswerLimit), answers[static_cast<size_t>(index)]) << index;
    }
    // A frame of another product's words gets no answer at all.
    ASSERT_TRUE(host.Write(CSimZP714Product::BootEntryFrame(CNxProductWords().Word(0))));
    EXPECT_TRUE(host.Read(1, kQuietSpell).empty());
    EXPECT_FALSE(product.InBootLoader());
}

TEST(CSimCommandProductTest, ZP714BootLoaderTellsALoneZeroFromAZeroWord)
{
    // The build's placeholder words are all zeros: a lone zero is the probe, four in one go a word.
    CSimZP714Product product({.startInBootLoader = true, .handshakeWords = CNxProductWords()});
    CHostTty host(product.PortPath());
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{0x00}));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "2");
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(host.Write(std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(host.ReadText(1, kAnswerLimit), "1") << index;
    }
    // The rate code is echoed at the old rate before the product switches.
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{'f'}));
    EXPECT_EQ(host.ReadText(1, kAnswerLimit), "f");
}

TEST(CSimCommandProductTest, TQ19xxFactoryResetAnsweredAtItsRateOnly)
{
    const std::vector<uint8_t> factory = {0x16, 0x4D, 0x0D, '%', '%', '%', 'D', 'E', 'F', '.'};
    CSimTQ19xxProduct product({.applicationRate = 57600});
    CHostTty host(product.PortPath(), B38400);
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write(factory));
    EXPECT_TRUE(host.Read(1, kQuietSpell).empty());

    ASSERT_TRUE(host.SetSpeed(B57600));
    ASSERT_TRUE(host.Write(factory));
    EXPECT_EQ(host.ReadText(7, kAnswerLimit), "%%%DEF\x06");
    // The factory settings put the product at 9600.
    ASSERT_TRUE(host.SetSpeed(B9600));
    ASSERT_TRUE(host.Write(std::vector<uint8_t>{0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'}));
    EXPECT_EQ(host.ReadText(7, kAnswerLimit), "%NEWFW\x06");
}
