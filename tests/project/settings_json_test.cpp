/*
 * Tests how the ingest, sparse and training settings travel to and from JSON, once tolerantly and
 * once strictly. settingsFromJson uses what it can and falls back field by field, while
 * checkSettingsJson throws a message that names the offending field. Blocks bundles the three
 * structs, so a test can preset values, read a document and look at the result. Presets matter
 * because fallback comes in two kinds: some fields keep the value they held, others are reset. The
 * last tests cover the single-value lookups and the copy into the trainer's options.
 */
#include "base/json_lookup.h"
#include "base/json_strict.h"
#include "project/project_settings.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

using nlohmann::json;

// Starts from the defaults of the three structs. read() changes them in place, so values set
// beforehand show whether a field was kept, reset or overwritten.
struct Blocks {
    IngestSettings ingest;
    SparseSettings sparse;
    TrainingSettings training;
    void read(const json& document) { settingsFromJson(document, ingest, sparse, training); }
};

// A missing key normally leaves the field alone, as 17 and 123 show. Mapper, technique and
// background instead go to fixed values. The technique becomes MCMC although a fresh
// TrainingSettings holds Vanilla, so reading an empty document is not the same as keeping the
// defaults.
TEST(SettingsJsonTest, EmptyObjectResetsOnlyTechniqueMapperAndBackground) {
    Blocks b;
    b.ingest.targetFrameCount = 17;
    b.sparse.matcher = Matcher::VocabTree;
    b.sparse.mapper = MapperKind::Global;
    b.training.technique = gs::Technique::Vanilla;
    b.training.iterations = 123;
    b.training.background[1] = 0.5f;
    b.read(json::object());
    EXPECT_EQ(b.ingest.targetFrameCount, 17);
    EXPECT_EQ(b.sparse.matcher, Matcher::VocabTree);
    EXPECT_EQ(b.sparse.mapper, MapperKind::Incremental);
    EXPECT_EQ(b.training.technique, gs::Technique::MCMC);
    EXPECT_EQ(b.training.iterations, 123);
    EXPECT_EQ(b.training.background[1], 0.0f);
}

TEST(SettingsJsonTest, RoundTripOfDefaultsAndEditedValues) {
    Blocks written;
    const json defaults = settingsToJson(written.ingest, written.sparse, written.training);
    // The float 0.2f is widened to double before it is written, which brings out the digits of its
    // nearest binary value. Narrowing it again on reading gives exactly 0.2f, so the comparison
    // further down can be exact.
    EXPECT_EQ(defaults["training"]["ssimWeight"].dump(), "0.20000000298023224");
    EXPECT_EQ(defaults["ingest"]["fieldOfView"].dump(), "90.0");
    EXPECT_EQ(defaults["training"]["technique"], "vanilla");
    Blocks back;
    // Starts from the other technique, so that Vanilla can come from nowhere but the document.
    // Since a missing technique reads as MCMC, the writer has to store "vanilla" explicitly for
    // the defaults to survive.
    back.training.technique = gs::Technique::MCMC;
    back.read(defaults);
    EXPECT_EQ(back.training.technique, gs::Technique::Vanilla);
    EXPECT_EQ(back.training.ssimWeight, 0.2f);
    EXPECT_EQ(settingsToJson(back.ingest, back.sparse, back.training), defaults);

    written.ingest.blurThreshold = 0.125;
    written.ingest.includePoles = true;
    written.sparse.matcher = Matcher::Exhaustive;
    written.sparse.mapper = MapperKind::Global;
    written.sparse.vocabTreePath = "/trees/ünï.bin";
    written.training.technique = gs::Technique::MCMC;
    // 5000000000 is above 4294967295, the largest 32-bit unsigned value, so a budget squeezed
    // through 32 bits would come back changed.
    written.training.splatBudget = 5000000000ull;
    written.training.background[0] = 0.25f;
    const json edited = settingsToJson(written.ingest, written.sparse, written.training);
    EXPECT_TRUE(edited["training"]["splatBudget"].is_number_unsigned());
    Blocks again;
    // Goes through real text instead of handing over the json object, which also puts the
    // non-ASCII path and the number formatting to the test. Comparing the documents covers each
    // field that is written, without listing them.
    again.read(json::parse(edited.dump(2)));
    EXPECT_EQ(settingsToJson(again.ingest, again.sparse, again.training), edited);
}

// One field read from a one-member block, starting from the defaults.
struct FieldCase {
    // Key of the block that the parsed json text is stored under. The document holds no other
    // block.
    const char* block;
    const char* json;
    // Returns true if the blocks hold the expected values after the read.
    std::function<bool(const Blocks&)> check;
};

TEST(SettingsJsonTest, ToleratesWrongTypesAndOutOfRangeNumbers) {
    // Matcher and mapper names are case-sensitive: "Exhaustive" ends as Sequential and "Global" as
    // Incremental, while "MCMC" and "opencv_fisheye" are accepted in either case. An unknown
    // technique text gives Vanilla, but a technique that is not text gives MCMC. Fractions are cut
    // toward zero, so -7.9 becomes -7. Numbers the field cannot hold are dropped: 2147483647 is
    // taken for iterations, 2147483648 leaves 7000. Booleans count as 1 or 0 for iterations and
    // ssimWeight, yet blurThreshold ignores them.
    const FieldCase cases[] = {
        {"sparse", R"({"matcher": "vocabTree"})",
         [](const Blocks& b) { return b.sparse.matcher == Matcher::VocabTree; }},
        {"sparse", R"({"matcher": "vocab"})", [](const Blocks& b) { return b.sparse.matcher == Matcher::VocabTree; }},
        {"sparse", R"({"matcher": "Exhaustive"})",
         [](const Blocks& b) { return b.sparse.matcher == Matcher::Sequential; }},
        {"sparse", R"({"mapper": "Global"})",
         [](const Blocks& b) { return b.sparse.mapper == MapperKind::Incremental; }},
        {"sparse", R"({"mapper": 1})", [](const Blocks& b) { return b.sparse.mapper == MapperKind::Incremental; }},
        {"sparse", R"({"mapper": "global"})", [](const Blocks& b) { return b.sparse.mapper == MapperKind::Global; }},
        {"sparse", R"({"cameraModel": "opencv_fisheye"})",
         [](const Blocks& b) { return b.sparse.cameraModel == "OPENCV_FISHEYE"; }},
        {"sparse", R"({"cameraModel": "FOO"})", [](const Blocks& b) { return b.sparse.cameraModel == "OPENCV"; }},
        {"training", R"({"technique": "MCMC"})",
         [](const Blocks& b) { return b.training.technique == gs::Technique::MCMC; }},
        {"training", R"({"technique": "nonsense"})",
         [](const Blocks& b) { return b.training.technique == gs::Technique::Vanilla; }},
        {"training", R"({"technique": 1})",
         [](const Blocks& b) { return b.training.technique == gs::Technique::MCMC; }},
        {"training", R"({"iterations": 7000.9})", [](const Blocks& b) { return b.training.iterations == 7000; }},
        {"training", R"({"iterations": -7.9})", [](const Blocks& b) { return b.training.iterations == -7; }},
        {"training", R"({"iterations": true})", [](const Blocks& b) { return b.training.iterations == 1; }},
        {"training", R"({"iterations": "9000"})", [](const Blocks& b) { return b.training.iterations == 7000; }},
        {"training", R"({"iterations": 1e20})", [](const Blocks& b) { return b.training.iterations == 7000; }},
        {"training", R"({"iterations": -3e9})", [](const Blocks& b) { return b.training.iterations == 7000; }},
        {"training", R"({"iterations": 2147483648})", [](const Blocks& b) { return b.training.iterations == 7000; }},
        {"training", R"({"iterations": 2147483647})",
         [](const Blocks& b) { return b.training.iterations == 2147483647; }},
        {"training", R"({"iterations": 18446744073709551615})",
         [](const Blocks& b) { return b.training.iterations == 7000; }},
        {"ingest", R"({"blurThreshold": 1})", [](const Blocks& b) { return b.ingest.blurThreshold == 1.0; }},
        {"ingest", R"({"blurThreshold": true})", [](const Blocks& b) { return b.ingest.blurThreshold == 0.55; }},
        {"ingest", R"({"blurRejection": 0})", [](const Blocks& b) { return b.ingest.blurRejection; }},
        {"training", R"({"splatBudget": 2.5e6})", [](const Blocks& b) { return b.training.splatBudget == 2500000; }},
        {"training", R"({"splatBudget": false})", [](const Blocks& b) { return b.training.splatBudget == 0; }},
        {"training", R"({"splatBudget": -5})", [](const Blocks& b) { return b.training.splatBudget == 0; }},
        {"training", R"({"splatBudget": -5.5})", [](const Blocks& b) { return b.training.splatBudget == 0; }},
        {"training", R"({"splatBudget": 1e20})", [](const Blocks& b) { return b.training.splatBudget == 0; }},
        {"training", R"({"splatBudget": 18446744073709551615})",
         [](const Blocks& b) { return b.training.splatBudget == UINT64_MAX; }},
        {"training", R"({"ssimWeight": 1e300})", [](const Blocks& b) { return b.training.ssimWeight == 0.2f; }},
        {"training", R"({"ssimWeight": true})", [](const Blocks& b) { return b.training.ssimWeight == 1.0f; }},
        {"training", R"({"background": [1]})",
         [](const Blocks& b) { return b.training.background[0] == 1 && b.training.background[1] == 0.5f; }},
        {"training", R"({"background": []})",
         [](const Blocks& b) { return b.training.background[0] == 0.5f && b.training.background[2] == 0.5f; }},
        {"training", R"({"background": "red"})",
         [](const Blocks& b) { return b.training.background[1] == 0 && b.training.background[2] == 0; }},
        {"training", R"({"background": [1, "x", 1]})", [](const Blocks& b) { return b.training.background[0] == 0; }},
        {"training", R"({"background": [0.25, 0.25, 0.25, 1]})",
         [](const Blocks& b) { return b.training.background[2] == 0.25f; }},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string(c.block) + " " + c.json);
        Blocks b;
        // The value 0.5 tells a kept component from a reset one. [1] changes the first and keeps
        // 0.5 in the second, [] keeps them, "red" resets to 0, and [1, "x", 1] leaves 0 in the
        // first, so one bad element also discards the good ones before it. A fourth element is
        // ignored.
        for (float& v : b.training.background) v = 0.5f;
        json document = json::object();
        document[c.block] = json::parse(c.json);
        b.read(document);
        EXPECT_TRUE(c.check(b));
    }
}

// The strict check of project and batch files: every settings field of the
// wrong type or outside the limits of the command line is refused by name.
TEST(SettingsJsonTest, CheckRefusesWrongTypesAndValuesOutOfRange) {
    // Each row pairs a document with the message it must produce; an empty message means it is
    // accepted. Whole numbers may be written as 9.0, unknown blocks such as "extra" pass, and
    // limits are inclusive: 0.35 is fine for fisheyeCropEdges, 0.4 is not. The iterations value
    // 1e300 is reported as too large, not as a wrong type. Several rows hold values the tolerant
    // reader takes, such as a splatBudget of 18446744073709551615 or the matcher "Exhaustive", so
    // passing one reader says nothing about the other.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"training": {"iterations": 7000, "technique": "MCMC", "background": [1, 0, 0.5]}})", ""},
        {R"({"ingest": {"targetFrameCount": 9.0, "fisheyeCropEdges": 0.35}, "sparse": {"mapper": "global"}})", ""},
        {R"({"training": {"splatBudget": 9223372036854775807}, "extra": {"x": "y"}})", ""},
        {R"({"training": {"iterations": "10"}})", "f: items[0].training.iterations must be a whole number, not text."},
        {R"({"training": {"iterations": 10.5}})", "f: items[0].training.iterations must be a whole number."},
        {R"({"training": {"iterations": 2147483648}})",
         "f: items[0].training.iterations takes at most 2147483647 steps."},
        {R"({"training": {"iterations": 1e300}})", "f: items[0].training.iterations takes at most 2147483647 steps."},
        {R"({"training": {"splatBudget": -1}})",
         "f: items[0].training.splatBudget cannot be negative (0 = automatic for MCMC, unlimited for Vanilla)."},
        {R"({"training": {"splatBudget": 18446744073709551615}})",
         "f: items[0].training.splatBudget takes at most 9223372036854775807 splats."},
        {R"({"training": {"technique": "banana"}})", "f: items[0].training.technique must be \"vanilla\" or \"mcmc\"."},
        {R"({"training": {"technique": 1}})", "f: items[0].training.technique must be \"vanilla\" or \"mcmc\"."},
        {R"({"training": {"refineEvery": 0}})",
         "f: items[0].training.refineEvery takes a number of steps of at least 1."},
        {R"({"training": {"refineEvery": -7}})",
         "f: items[0].training.refineEvery takes a number of steps of at least 1."},
        {R"({"training": {"background": [1e30, -1e30, 5]}})",
         "f: items[0].training.background takes three colour values from 0 to 1."},
        {R"({"training": {"background": [0.5, 0.5]}})",
         "f: items[0].training.background takes three colour values from 0 to 1."},
        {R"({"training": {"ssimWeight": 1e300}})", "f: items[0].training.ssimWeight takes a weight from 0 to 1."},
        {R"({"training": {"evalMode": 1}})", "f: items[0].training.evalMode must be true or false, not a number."},
        {R"({"ingest": {"viewsPerFrame": 1e8}})", "f: items[0].ingest.viewsPerFrame takes 3 to 99 views."},
        {R"({"ingest": {"blurThreshold": "high"}})", "f: items[0].ingest.blurThreshold must be a number, not text."},
        {R"({"ingest": {"fisheyeCropEdges": 0.4}})",
         "f: items[0].ingest.fisheyeCropEdges takes a fraction from 0 (off) to 0.35."},
        {R"({"ingest": {"jpegQuality": null}})", "f: items[0].ingest.jpegQuality must be a whole number, not null."},
        {R"({"sparse": {"matcher": "Exhaustive"}})",
         "f: items[0].sparse.matcher must be \"exhaustive\", \"sequential\" or \"vocab_tree\"."},
        {R"({"sparse": {"mapper": "Global"}})", "f: items[0].sparse.mapper must be \"incremental\" or \"global\"."},
        {R"({"sparse": {"cameraModel": 4}})", "f: items[0].sparse.cameraModel must be text, not a number."},
        {R"({"sparse": {"cameraModel": "FOO"}})",
         "f: items[0].sparse.cameraModel takes a COLMAP camera model: SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, "
         "OPENCV, OPENCV_FISHEYE, FULL_OPENCV, FOV, SIMPLE_RADIAL_FISHEYE, RADIAL_FISHEYE, THIN_PRISM_FISHEYE."},
        {R"({"sparse": {"cameraModel": ""}})",
         "f: items[0].sparse.cameraModel takes a COLMAP camera model: SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, "
         "OPENCV, OPENCV_FISHEYE, FULL_OPENCV, FOV, SIMPLE_RADIAL_FISHEYE, RADIAL_FISHEYE, THIN_PRISM_FISHEYE."},
        {R"({"sparse": {"cameraModel": "simple_radial"}})", ""},
        {R"({"sparse": {"sequentialOverlap": 0}})",
         "f: items[0].sparse.sequentialOverlap takes a number of frames of at least 1."},
        {R"({"sparse": [1]})", "f: items[0].sparse must be an object, not a list."},
    };
    // The name given here opens each message, and the path given to checkSettingsJson goes before
    // the block, which together make "f: items[0].training.iterations".
    const JsonFields fields("f");
    for (const auto& [text, message] : rows) {
        SCOPED_TRACE(text);
        // Stays empty when nothing is thrown, so one comparison serves both accepted and refused
        // rows.
        std::string error;
        try {
            checkSettingsJson(json::parse(text), fields, "items[0]");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, message);
    }
}

// A block that is not an object acts like a missing one: viewsPerFrame stays 9, and the technique
// still goes to MCMC. A document that is not an object is an error instead, and the caller gets
// the exception.
TEST(SettingsJsonTest, BadBlocksAndDocuments) {
    Blocks b;
    b.ingest.viewsPerFrame = 9;
    b.read(json::parse(R"({"ingest": 5, "sparse": [1], "training": "x"})"));
    EXPECT_EQ(b.ingest.viewsPerFrame, 9);
    EXPECT_EQ(b.training.technique, gs::Technique::MCMC);

    for (const char* text : {"[1, 2]", "3", "\"text\"", "null"}) {
        SCOPED_TRACE(text);
        Blocks untouched;
        untouched.training.iterations = 5;
        try {
            untouched.read(json::parse(text));
            ADD_FAILURE() << "no exception";
        } catch (const json::type_error& e) {
            // This is part of the JSON library's own wording, so a change of that library's
            // messages can break the test.
            EXPECT_NE(std::string(e.what()).find("cannot use value() with"), std::string::npos);
        }
        EXPECT_EQ(untouched.training.iterations, 5);
        // A read that got as far as the training block would have left MCMC here. Vanilla shows
        // that the exception came before that field was touched.
        EXPECT_EQ(untouched.training.technique, gs::Technique::Vanilla);
    }
}

TEST(SettingsJsonTest, MatcherNamesAndTypedLookups) {
    // 7 matches no enumerator, and the function still has to return a usable name.
    EXPECT_STREQ(matcherName(static_cast<Matcher>(7)), "sequential");
    Matcher m = Matcher::Exhaustive;
    // A failed parse leaves the output argument as it was, so a caller can preset its fallback
    // there.
    EXPECT_FALSE(parseMatcher("", m));
    EXPECT_EQ(m, Matcher::Exhaustive);

    const json object = json::parse(R"({"n": 3.99, "big": 4294967296, "s": "t", "b": false, "l": ["a", 1]})");
    EXPECT_EQ(readJsonInt(object, "n", 0), 3);
    // 4294967296 is 2 to the power 32. Cut to 32 bits it would turn into 0, so getting -1 shows
    // that the range is checked before the conversion.
    EXPECT_EQ(readJsonInt(object, "big", -1), -1);
    EXPECT_EQ(readJsonDouble(object, "missing", 2.5), 2.5);
    EXPECT_EQ(readJsonString(object, "n", "fallback"), "fallback");
    EXPECT_EQ(readJsonBool(object, "b", true), false);
    // A single element that is not text makes the whole list fall back; "a" is not returned on its
    // own.
    EXPECT_EQ(readJsonStringList(object, "l", {"kept"}), std::vector<std::string>{"kept"});
    // The fallback also covers a container that is not an object, where a key lookup makes no
    // sense.
    EXPECT_EQ(readJsonString(json::array(), "s", "no object"), "no object");
}

// Gives the copied fields values that can be told apart, so that a forgotten or swapped assignment
// in trainerOptions shows up.
TEST(SettingsJsonTest, TrainerOptionsCopyEightFields) {
    TrainingSettings s;
    s.technique = gs::Technique::MCMC;
    s.iterations = 30000;
    s.shDegree = 2;
    s.numDownscales = 0;
    s.ssimWeight = 0.3f;
    s.refineEvery = 50;
    s.background[2] = 1.0f;
    s.splatBudget = 123456;
    s.evalMode = false;
    const gs::TrainerOptions o = trainerOptions(s);
    EXPECT_EQ(o.technique, gs::Technique::MCMC);
    EXPECT_EQ(o.iterations, 30000);
    EXPECT_EQ(o.shDegree, 2);
    EXPECT_EQ(o.numDownscales, 0);
    EXPECT_EQ(o.ssimWeight, 0.3f);
    EXPECT_EQ(o.refineEvery, 50);
    EXPECT_EQ(o.background[2], 1.0f);
    EXPECT_EQ(o.splatBudget, 123456u);
    // From here on the options have no counterpart among the values set above. These lines pin
    // what a run gets for them, so changing such a default fails here and has to be done on
    // purpose.
    EXPECT_EQ(o.shInterval, 1000);
    EXPECT_EQ(o.downscaleInterval, 0);
    EXPECT_EQ(o.densifyUntil, 0);
    // Stays at 150000 although the budget of 123456 is lower, so trainerOptions does not clamp one
    // by the other.
    EXPECT_EQ(o.mcmcStartCap, 150000u);
    EXPECT_EQ(o.noiseFactor, 40000.0f);
    EXPECT_EQ(o.mcmcMeansLrFinal, 2e-6f);
    EXPECT_EQ(o.meansLr, 1.6e-4f);
    EXPECT_EQ(o.shRestLrDivisor, 20.0f);
}

}  // namespace
}  // namespace vexa
