/*
 * Checks the waveform's rhythm pieces without any view: how a time reading picks the seed and the
 * burst and stutter bars, the bar heights, delays and total width, the random epoch tokens, and
 * the per-bar chain that turns a rhythm into timed changes of scale. ChainFixture runs one chain
 * on a ManualScheduler and records each change with the scheduler's elapsed time, so a test
 * advances virtual time and compares the recorded changes and the number of pending blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/ManualScheduler.h"
#include "views/WaveformIcon.h"

namespace orb {
namespace {

using Type = WaveformAnimationType;

// In every row the burst bar is the seed's remainder by 5 and the stutter bar twice the seed's
// remainder by 5, both with C++'s sign rules, so -3 gives -3 and -1; where the two coincide the
// bar bursts.
struct SeedCase {
    Date now;
    int seed;
    int burst;
    int stutter;
    std::array<Type, 5> types;
};

class WaveformSeedTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(WaveformSeedTest, ClockChoosesTheBurstAndStutterBars) {
    const SeedCase& c = GetParam();
    EXPECT_EQ(WaveformRhythms::seed(c.now), c.seed);
    const WaveformRhythms r = WaveformRhythms::fromTime(c.now);
    EXPECT_EQ(r.burstIndex, c.burst);
    EXPECT_EQ(r.stutterIndex, c.stutter);
    for (int i = 0; i < Waveform::barCount; ++i) EXPECT_EQ(r.animationType(i), c.types[static_cast<std::size_t>(i)]) << "bar " << i;
}

constexpr Type W = Type::wave, B = Type::burst, S = Type::stutter;

INSTANTIATE_TEST_SUITE_P(
    Seeds, WaveformSeedTest,
    ::testing::Values(
        // Multiples of five: bar 0 bursts, nobody stutters.
        SeedCase{1704067200.00, 0, 0, 0, {B, W, W, W, W}},
        SeedCase{1704067200.35, 35, 0, 0, {B, W, W, W, W}},
        SeedCase{1704067200.01, 1, 1, 2, {W, B, S, W, W}},
        // Hundredths are truncated: .129 is 12 hundredths.
        SeedCase{1704067200.129, 12, 2, 4, {W, W, B, W, S}},
        SeedCase{1704067200.93, 93, 3, 1, {W, S, W, B, W}},
        SeedCase{1704067200.04, 4, 4, 3, {W, W, W, S, B}},
        // Before 1970 the remainders take the dividend's sign: no bar matches.
        SeedCase{-0.03, -3, -3, -1, {W, W, W, W, W}},
        // A reading beyond 64 bits is not handled: seed 0.
        SeedCase{1e300, 0, 0, 0, {B, W, W, W, W}}));

TEST(WaveformConstantsTest, BarHeightsAndDelays) {
    const double heights[] = {3, 6, 8.5, 10, 8.5};
    const double delays[] = {0.02, 0.08, 0.22, 0.28, 0.42};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(Waveform::baseHeight(i), heights[i]);
        EXPECT_NEAR(Waveform::delay(i), delays[i], 1e-12);
    }
    EXPECT_DOUBLE_EQ(Waveform::barCount * Waveform::barWidth + (Waveform::barCount - 1) * Waveform::gap, 14);
}

TEST(WaveformEpochTest, FreshTokensDifferAndAreVersionFour) {
    const WaveformEpoch a = WaveformEpoch::fresh();
    const WaveformEpoch b = WaveformEpoch::fresh();
    EXPECT_NE(a, b);
    // These are the version and variant bits of a random UUID: 4 in bits 12 to 15 of the high
    // word, and the binary pattern 10 in the top two bits of the low word.
    EXPECT_EQ((a.high >> 12) & 0xF, 4u);
    EXPECT_EQ(a.low >> 62, 2u);
}

// A bar's chain on virtual time, recording every change of scale.
struct ChainFixture : ::testing::Test {
    struct Change {
        double at;
        double target;
        // A change without a duration is the immediate jump to rest that each appear makes first.
        std::optional<double> duration;
        bool operator==(const Change&) const = default;
    };
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::vector<Change> changes;
    std::unique_ptr<WaveformBarChain> chain = std::make_unique<WaveformBarChain>(
        scheduler, [this](double target, std::optional<double> duration) {
            // Each change is stamped with the scheduler's virtual time, so expected times count
            // from the fixture's creation.
            changes.push_back({scheduler->elapsed(), target, duration});
        });

    void expectChanges(const std::vector<Change>& expected) {
        ASSERT_EQ(changes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(changes[i].at, expected[i].at, 1e-6) << "change " << i;
            EXPECT_DOUBLE_EQ(changes[i].target, expected[i].target) << "change " << i;
            EXPECT_EQ(changes[i].duration.has_value(), expected[i].duration.has_value()) << "change " << i;
            if (changes[i].duration && expected[i].duration) {
                EXPECT_NEAR(*changes[i].duration, *expected[i].duration, 1e-12) << "change " << i;
            }
        }
    }
};

TEST_F(ChainFixture, WaveChainsItsHalvesAfterTheDelay) {
    chain->appear(Type::wave, 0.08);
    // Each half lasts 0.575 s, so steps come at 0.08, 0.655, 1.23, 1.805 and 2.38; advancing to
    // 2.381 runs the step at 2.38 while the one at 2.955 waits.
    scheduler->advance(0.08 + 1.15 * 2 + 0.001);
    expectChanges({{0, 0.2, std::nullopt},
                   {0.08, 1.15, 0.575},
                   {0.655, 0.2, 0.575},
                   {1.23, 1.15, 0.575},
                   {1.805, 0.2, 0.575},
                   {2.38, 1.15, 0.575}});
    // Wave keeps exactly one block pending.
    EXPECT_EQ(scheduler->pendingCount(), 1u);
}

TEST_F(ChainFixture, BurstSchedulesItsCycleAtOnce) {
    chain->appear(Type::burst, 0.02);
    scheduler->advance(0.02);
    EXPECT_EQ(scheduler->pendingCount(), 4u);
    // The burst cycle is 0.36 + 0.24 + 0.24 + 0.36 = 1.2 s, so the second cycle starts at 0.02 +
    // 1.2 = 1.22.
    scheduler->advance(1.2);
    expectChanges({{0, 0.2, std::nullopt},
                   {0.02, 1.2, 0.36},
                   {0.38, 0.7, 0.24},
                   {0.62, 1.2, 0.24},
                   {0.86, 0.2, 0.36},
                   {1.22, 1.2, 0.36}});
}

TEST_F(ChainFixture, StutterRestsThenSteps) {
    chain->appear(Type::stutter, 0.22);
    scheduler->advance(0.22);
    EXPECT_EQ(scheduler->pendingCount(), 6u);
    EXPECT_EQ(changes.size(), 1u);  // no step at the cycle's start
    // The stutter rests 0.3 s (0.22 + 0.3 = 0.52), then steps every 0.225 s and eases back to rest
    // over 0.3 s; its 1.5 s period starts the next cycle at 1.72, stepping at 2.02.
    scheduler->advance(1.5 + 0.3);
    expectChanges({{0, 0.2, std::nullopt},
                   {0.52, 0.9, 0.225},
                   {0.745, 1.1, 0.225},
                   {0.97, 0.6, 0.225},
                   {1.195, 1.15, 0.225},
                   {1.42, 0.2, 0.3},
                   {2.02, 0.9, 0.225}});
}

TEST_F(ChainFixture, DisappearingEndsTheChainAtItsNextCheck) {
    chain->appear(Type::burst, 0.02);
    scheduler->advance(0.5);
    const auto before = changes.size();
    const WaveformEpoch old = chain->epoch();
    chain->disappear();
    // disappear issues a fresh token; the old blocks compare against it and stop.
    EXPECT_NE(chain->epoch(), old);
    // The pending blocks still run, change nothing and schedule nothing.
    EXPECT_GT(scheduler->pendingCount(), 0u);
    scheduler->advance(5);
    EXPECT_EQ(changes.size(), before);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(ChainFixture, ReappearingBeforeTheNextStepRunsOneChainFromRest) {
    chain->appear(Type::wave, 0.28);
    scheduler->advance(0.28 + 0.1);  // rising, fall due at 0.855
    chain->disappear();
    scheduler->advance(0.1);  // 0.48
    changes.clear();
    chain->appear(Type::wave, 0.28);
    scheduler->advance(0.28 + 0.575 + 0.001);
    // The old fall at 0.855 found a stale token; the new chain starts at 0.76.
    expectChanges({{0.48, 0.2, std::nullopt}, {0.76, 1.15, 0.575}, {1.335, 0.2, 0.575}});
    EXPECT_EQ(scheduler->pendingCount(), 1u);
}

TEST_F(ChainFixture, ADestroyedBarsBlocksDoNothing) {
    chain->appear(Type::stutter, 0.02);
    scheduler->advance(0.5);
    const auto before = changes.size();
    // Destroying the chain leaves its queued blocks with nothing to call; they run out and queue
    // nothing more.
    chain.reset();
    scheduler->advance(5);
    EXPECT_EQ(changes.size(), before);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(ChainFixture, AppearKeepsTheRhythmItWasGiven) {
    chain->appear(Type::stutter, 0.42);
    EXPECT_EQ(chain->animationType(), Type::stutter);
    EXPECT_DOUBLE_EQ(chain->delay(), 0.42);
    chain->disappear();
    // The type comes from each appear, so a later appear replaces the earlier one.
    chain->appear(Type::burst, 0.02);
    EXPECT_EQ(chain->animationType(), Type::burst);
}

}  // namespace
}  // namespace orb
