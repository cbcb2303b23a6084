/*
 * Checks the two text parsers behind --volume and --mix, and apply_mix_choice, which turns their
 * results into the per-source lists of an ExportJob. The parsers look at form and number range
 * without knowing the clip. apply_mix_choice then compares the source numbers with the clip's
 * source names, and either fills the job or returns a message and leaves it as it was. Source
 * numbers count from 1 in the text and in the choice, while the job's lists are indexed from 0.
 */
#include "page/export_mix_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace glintora {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kVolumeForm = "--volume takes SOURCE=GAIN, such as 2=0.5 or 2=50%";
constexpr const char* kMixForm =
    "--mix takes the sources heard in the mix, counted from 1, such as 1,3, or none";

TEST(SourceVolumeText, GivesTheSourceAndAGainFromZeroToFour) {
    struct Case {
        const char* text;
        std::size_t source;
        float gain;
        const char* message;  // "" when accepted
    };
    // Text without an equals sign gets the general form message. Once there is one, a bad source
    // gets a message that quotes the text. A number too large to hold is reported like any other
    // bad source. A percentage is divided by 100, so 50% is 0.5 and 400% is 4, the upper limit.
    // The numbers in refused rows are placeholders that are not compared.
    const Case cases[] = {
        {"2=0.5", 2, 0.5f, ""},
        {"1=0", 1, 0.0f, ""},
        {"1=-0", 1, 0.0f, ""},
        {"3=4", 3, 4.0f, ""},
        {"1=50%", 1, 0.5f, ""},
        {"1=400%", 1, 4.0f, ""},
        {"12=1e0", 12, 1.0f, ""},
        {"2", 0, 0, kVolumeForm},
        {"", 0, 0, kVolumeForm},
        {"0=1", 0, 0, "--volume 0=1: the source is its number, counted from 1"},
        {"=1", 0, 0, "--volume =1: the source is its number, counted from 1"},
        {"-1=1", 0, 0, "--volume -1=1: the source is its number, counted from 1"},
        {"+1=1", 0, 0, "--volume +1=1: the source is its number, counted from 1"},
        {"1.5=1", 0, 0, "--volume 1.5=1: the source is its number, counted from 1"},
        {"99999999999999999999999=1", 0, 0,
         "--volume 99999999999999999999999=1: the source is its number, counted from 1"},
        {"Mic=1", 0, 0, "--volume Mic=1: the source is its number, counted from 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto volume = parse_source_volume(c.text);
        if (*c.message != '\0') {
            ASSERT_FALSE(volume);
            EXPECT_EQ(volume.message(), c.message);
            continue;
        }
        ASSERT_TRUE(volume) << volume.message();
        EXPECT_EQ(volume->source, c.source);
        EXPECT_FLOAT_EQ(volume->gain, c.gain);
        // EXPECT_FLOAT_EQ treats -0 and 0 as equal, so the sign is checked apart: "1=-0" must give
        // a plain 0.
        EXPECT_FALSE(std::signbit(volume->gain));
    }
}

TEST(SourceVolumeText, RefusesGainsOutsideTheExportsRange) {
    // 4.01 and 401% lie just past the limit. nan needs care because it compares as neither below 0
    // nor above 4. "2=1=1" gets the gain message, which shows that the text is split at the first
    // equals sign, leaving "1=1" as the gain.
    for (const char* text : {"2=4.01", "2=401%", "2=-0.1", "2=-5%", "2=", "2=%", "2=nan", "2=inf",
                             "2=0.5x", "2= 0.5", "2=0x1", "2=1=1", "2=1e999"}) {
        SCOPED_TRACE(text);
        const auto volume = parse_source_volume(text);
        ASSERT_FALSE(volume);
        EXPECT_EQ(volume.message(),
                  "--volume " + std::string(text) +
                      ": the gain is a number from 0 to 4, or a percentage from 0% to 400%");
    }
}

TEST(MixSourcesText, ListsSourcesOrNone) {
    EXPECT_THAT(*parse_mix_sources("1"), ElementsAre(1u));
    // Order and repeats are kept here; apply_mix_choice is what folds a repeated source into one
    // flag.
    EXPECT_THAT(*parse_mix_sources("3,1,3"), ElementsAre(3u, 1u, 3u));
    // "none" succeeds with an empty list, which is different from a refusal.
    const auto none = parse_mix_sources("none");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The empty text is refused rather than read as none, and the word none must be in lower case.
    for (const char* text : {"", ",", "1,", ",1", "1,,2", "0", "1;2", "1 2", "all", "None"}) {
        SCOPED_TRACE(text);
        const auto sources = parse_mix_sources(text);
        ASSERT_FALSE(sources);
        EXPECT_EQ(sources.message(), kMixForm);
    }
}

class ExportMixChoiceTest : public ::testing::Test {
  protected:
    // Source names in order, so "Mic" is source 2. An empty list of names stands for a clip whose
    // sound is one track.
    const std::vector<std::string> two_ = {"Game", "Mic"};
    const std::vector<std::string> one_track_ = {};
};

TEST_F(ExportMixChoiceTest, BecomesThePerSourceListsTheEditorSends) {
    struct Case {
        const char* what;
        ExportMixChoice choice;
        std::vector<float> volumes;
        std::vector<bool> in_mix;
    };
    // In each choice the volumes come first and the optional mix second. {} as the mix means it
    // was not chosen and leaves in_mix empty, while an empty vector means no source is heard and
    // gives {false, false}. A volume for source 2 lands at index 1, and sources without one are
    // filled in with 1. Giving a source the same volume twice is accepted.
    const Case cases[] = {
        {"one volume, the rest at 1", {{{2, 0.5f}}, {}}, {1.0f, 0.5f}, {}},
        {"both volumes", {{{2, 0.5f}, {1, 2.0f}}, {}}, {2.0f, 0.5f}, {}},
        {"the same volume twice", {{{2, 0.5f}, {2, 0.5f}}, {}}, {1.0f, 0.5f}, {}},
        {"only the first in the mix", {{}, std::vector<std::size_t>{1}}, {}, {true, false}},
        {"both, listed twice", {{}, std::vector<std::size_t>{2, 1, 2}}, {}, {true, true}},
        {"none in the mix", {{}, std::vector<std::size_t>{}}, {}, {false, false}},
        {"a volume and a mix",
         {{{1, 0.0f}}, std::vector<std::size_t>{2}},
         {0.0f, 1.0f},
         {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportJob job;
        ASSERT_TRUE(apply_mix_choice(c.choice, two_, job));
        EXPECT_THAT(job.volumes, ElementsAreArray(c.volumes));
        EXPECT_EQ(job.in_mix, c.in_mix);
    }
}

TEST_F(ExportMixChoiceTest, AClipWithOneTrackHasSourceOneAndNoMixToChoose) {
    ExportJob job;
    // With no names there is still a source 1, so one gain comes out.
    ASSERT_TRUE(apply_mix_choice({{{1, 0.25f}}, {}}, one_track_, job));
    EXPECT_THAT(job.volumes, ElementsAre(0.25f));
    EXPECT_TRUE(job.in_mix.empty());

    // Without a choice of volumes, the gains from --volumes stay.
    ExportJob given;
    given.volumes = {0.5f, 0.75f};
    ASSERT_TRUE(apply_mix_choice({{}, std::vector<std::size_t>{1}}, two_, given));
    EXPECT_THAT(given.volumes, ElementsAre(0.5f, 0.75f));
    EXPECT_EQ(given.in_mix, (std::vector<bool>{true, false}));
}

TEST_F(ExportMixChoiceTest, RefusalsNameWhatIsWrongAndLeaveTheJobAlone) {
    struct Case {
        const char* what;
        ExportMixChoice choice;
        bool one_track;
        std::vector<float> given_volumes;
        const char* message;
    };
    // The second row pairs a good volume with a bad mix. Its volumes must stay untouched, so
    // everything has to be checked before anything is written. Source 2 is refused when given 0.5
    // and 0.7, although 0.5 twice is fine.
    const Case cases[] = {
        {"a volume for a third source",
         {{{3, 0.5f}}, {}},
         false,
         {},
         "the clip has no source 3; its sources are 1 \"Game\" and 2 \"Mic\""},
        {"a mix with a third source",
         {{{1, 0.5f}}, std::vector<std::size_t>{1, 3}},
         false,
         {},
         "the clip has no source 3; its sources are 1 \"Game\" and 2 \"Mic\""},
        {"a second source of a one-track clip",
         {{{2, 0.5f}}, {}},
         true,
         {},
         "the clip has no source 2; its sound is one track, source 1"},
        {"a mix of a one-track clip",
         {{}, std::vector<std::size_t>{1}},
         true,
         {},
         "the clip's sound is one track, so what is in its mix cannot be chosen"},
        {"two volumes for one source",
         {{{2, 0.5f}, {2, 0.7f}}, {}},
         false,
         {},
         "source 2 is given two volumes"},
        {"--volume beside --volumes",
         {{{2, 0.5f}}, {}},
         false,
         {1.0f, 1.0f},
         "--volume and --volumes both set the gains; give one of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportJob job;
        job.volumes = c.given_volumes;
        // Filled in beforehand so that a partial write would show in the comparison below.
        job.in_mix = {true, true};
        const Status applied = apply_mix_choice(c.choice, c.one_track ? one_track_ : two_, job);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.message(), c.message);
        EXPECT_EQ(job.volumes, c.given_volumes);
        EXPECT_EQ(job.in_mix, (std::vector<bool>{true, true}));
    }
    // Three or more sources are listed with commas.
    ExportJob job;
    // With three names, a comma separates the first two and "and" comes before the last.
    const std::vector<std::string> three = {"Game", "Mic", "Chat"};
    EXPECT_EQ(apply_mix_choice({{{4, 1.0f}}, {}}, three, job).message(),
              "the clip has no source 4; its sources are 1 \"Game\", 2 \"Mic\" and 3 \"Chat\"");
}

}  // namespace
}  // namespace glintora
