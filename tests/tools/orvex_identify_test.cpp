// orvex identify as a user runs it: a catalogue built from generated albums, a messy copy of them
// made by the generator, every answer checked against the truth and the JSON lines against their
// contract; and broken input, which must give clear per-file or per-run errors, never a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <vector>
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

using orvex::testing::CommandRun;
using orvex::testing::orvex;
using orvex::testing::quote;
using orvex::testing::read_file;
using orvex::testing::run;

// Generated albums: distinct tones and noise bands, tagged, 30 seconds each.
void make_album(const fs::path& dir, const std::string& album, const std::string& artist,
                int tracks, int seed) {
  fs::create_directories(dir);
  for (int i = 1; i <= tracks; ++i) {
    const std::string file = (dir / ("0" + std::to_string(i) + ".flac")).string();
    const std::string tags =
        " --comment " + quote("TITLE=" + album + " piece " + std::to_string(i)) + " --comment " +
        quote("ARTIST=" + artist) + " --comment " + quote("ALBUM=" + album) +
        " --comment TRACKNUMBER=" + std::to_string(i);
    std::string synth;
    if (seed % 2 == 0) {
      synth = " synth 30 sine " + std::to_string(250 + seed * 40 + i * 97) + " sine " +
              std::to_string(520 + seed * 13 + i * 31) + " tremolo " + std::to_string(i + 2);
    } else {
      synth = " synth 30 pinknoise band " + std::to_string(500 * i + seed * 70) + " 300 tremolo " +
              std::to_string(i + 4);
    }
    const CommandRun made =
        run(quote(SOX_TOOL) + " -n -r 22050 -c 1" + tags + " " + quote(file) + synth, dir);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
}

// One fixture for the suite: the catalogue and the messy copy are made once.
class OrvexIdentify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = fs::temp_directory_path() / ("orvex_identify_test_" + std::to_string(getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    make_album(work_ / "source" / "one", "Sine Harbour", "Tone Band", 4, 2);
    make_album(work_ / "source" / "two", "Pink Rooms", "Noise Duo", 4, 3);
    make_album(work_ / "source" / "three", "Quiet Lines", "Third Trio", 4, 4);
    catalogue_ = work_ / "catalogue.db";
    const CommandRun built = run(orvex() + " catalogue build " + quote(catalogue_.string()) + " " +
                                     quote((work_ / "source").string()),
                                 work_);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const CommandRun messy = run(quote(PYTHON_TOOL) + " " + quote(MESSY_COPY) + " make " +
                                     quote((work_ / "source").string()) + " " +
                                     quote((work_ / "messy").string()) + " --seed 11",
                                 work_);
    ASSERT_EQ(messy.exit_code, 0) << messy.err;
  }
  static void TearDownTestSuite() { fs::remove_all(work_); }

  static CommandRun identify(const std::string& arguments) {
    return run(orvex() + " identify --no-progress --catalogue " + quote(catalogue_.string()) + " " +
                   arguments,
               work_);
  }

  static std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
      lines.push_back(parsed);
    }
    return lines;
  }

  static fs::path work_;
  static fs::path catalogue_;
};

fs::path OrvexIdentify::work_;
fs::path OrvexIdentify::catalogue_;

// The members of one answer, with their JSON types.
void expect_answer_shape(const nlohmann::json& answer) {
  ASSERT_TRUE(answer.contains("album") && answer["album"].is_object()) << answer;
  for (const char* key : {"tui", "year", "disc", "tracks"}) {
    EXPECT_TRUE(answer["album"][key].is_number_unsigned()) << key << " in " << answer;
  }
  for (const char* key : {"title", "artist"}) {
    EXPECT_TRUE(answer["album"][key].is_string()) << key << " in " << answer;
    EXPECT_TRUE(answer["track"][key].is_string()) << key << " in " << answer;
  }
  EXPECT_TRUE(answer["track"]["number"].is_number_unsigned()) << answer;
  EXPECT_TRUE(answer["track"]["tui"].is_number_unsigned()) << answer;
  static const std::set<std::string> kMatches = {
      "tui", "mui", "toc", "fingerprint", "text", "associated_id", "associated_text", "albumid"};
  ASSERT_TRUE(answer["match"].is_string()) << answer;
  EXPECT_EQ(kMatches.count(answer["match"].get<std::string>()), 1u) << answer;
  ASSERT_TRUE(answer["score"].is_number_unsigned()) << answer;
  EXPECT_LE(answer["score"].get<unsigned>(), 100u);
  EXPECT_TRUE(answer["group"].is_number_unsigned()) << answer;
}

// A line of the output contract: path and status always; album, track, match, score and group
// exactly when identified; "error" in hex exactly when in error; nothing else.
void expect_line_contract(const nlohmann::json& line, bool all) {
  ASSERT_TRUE(line.is_object());
  ASSERT_TRUE(line["path"].is_string()) << line;
  const std::string status = line["status"].get<std::string>();
  ASSERT_TRUE(status == "identified" || status == "not_found" || status == "error") << line;
  std::set<std::string> expected = {"path", "status"};
  if (status == "identified") {
    expected.insert({"album", "track", "match", "score", "group"});
    if (all) expected.insert("candidates");
    expect_answer_shape(line);
  }
  if (status == "error") {
    expected.insert("error");
    const std::string error = line["error"].get<std::string>();
    EXPECT_EQ(error.size(), 10u) << line;
    EXPECT_EQ(error.rfind("0x", 0), 0u) << line;
  }
  std::set<std::string> keys;
  for (auto& [key, value] : line.items()) keys.insert(key);
  EXPECT_EQ(keys, expected) << line;
  if (all && status == "identified") {
    ASSERT_TRUE(line["candidates"].is_array());
    ASSERT_FALSE(line["candidates"].empty());
    for (const nlohmann::json& candidate : line["candidates"]) expect_answer_shape(candidate);
  }
}

// Every file of the messy copy, in every mode, is identified, and answered correctly (per the
// generator's truth) but for one file of the album modes, whose answer is pinned below.
//
// "Pink Rooms piece 2" has its album and title swapped: title "Pink Rooms", album "Pink Rooms
// piece 2", track 2. Its fingerprint finds track 2 with a text score of 78. In the album modes
// its neighbour's album is then offered to it by text association, and its swapped tags fit every
// track of "Pink Rooms" equally (78 each: the title is a prefix of all four, the track number
// does not count below a title score of 90). Album groups take a file's record in track order and
// move it only for a strictly higher score, so the tie goes to track 1: the right album, the
// wrong track. Track mode, which does no association, keeps the fingerprint's track 2.
TEST_F(OrvexIdentify, MessyCopyOfGeneratedAlbumsIsIdentifiedCorrectly) {
  const std::string tied_file = "Noise Duo/Pink Rooms/02 Pink Rooms piece 2.flac";
  for (const char* mode : {"library", "album", "track"}) {
    SCOPED_TRACE(mode);
    const bool associates = std::string(mode) != "track";
    const CommandRun answered = identify(std::string("--json --jobs 2 --mode ") + mode + " " +
                                         quote((work_ / "messy" / "library").string()));
    ASSERT_EQ(answered.exit_code, 0) << answered.err;
    const std::vector<nlohmann::json> lines = json_lines(answered.out);
    ASSERT_EQ(lines.size(), 12u) << answered.out;
    for (const nlohmann::json& line : lines) expect_line_contract(line, false);
    const fs::path answers = work_ / (std::string("answers_") + mode + ".jsonl");
    std::ofstream(answers) << answered.out;
    const fs::path verdicts = work_ / (std::string("verdicts_") + mode + ".json");
    const CommandRun scored =
        run(quote(PYTHON_TOOL) + " " + quote(MESSY_COPY) + " score " +
                quote((work_ / "messy" / "truth.json").string()) + " " + quote(answers.string()) +
                " --verdicts " + quote(verdicts.string()),
            work_);
    ASSERT_EQ(scored.exit_code, 0) << scored.err;
    const nlohmann::json parsed = nlohmann::json::parse(read_file(verdicts));
    ASSERT_EQ(parsed.size(), 12u);
    for (const nlohmann::json& v : parsed) {
      const bool tied = associates && v["path"] == tied_file;
      EXPECT_EQ(v["verdict"], tied ? "wrong" : "correct") << v << "\n" << scored.out;
    }
    if (associates) {
      bool seen = false;
      for (const nlohmann::json& line : lines) {
        if (line["path"] != (work_ / "messy" / "library" / tied_file).string()) continue;
        seen = true;
        EXPECT_EQ(line["album"]["title"], "Pink Rooms") << line;
        EXPECT_EQ(line["track"]["number"], 1u) << line;
        EXPECT_EQ(line["match"], "associated_text") << line;
      }
      EXPECT_TRUE(seen) << answered.out;
    }
    EXPECT_NE(answered.err.find("files: 12, identified: 12, not found: 0, errors: 0"),
              std::string::npos)
        << answered.err;
  }
}

TEST_F(OrvexIdentify, AllGivesEveryCandidateInTheSameShape) {
  const CommandRun answered =
      identify("--json --all --mode track " + quote((work_ / "source" / "one").string()));
  ASSERT_EQ(answered.exit_code, 0) << answered.err;
  const std::vector<nlohmann::json> lines = json_lines(answered.out);
  ASSERT_EQ(lines.size(), 4u);
  for (const nlohmann::json& line : lines) {
    expect_line_contract(line, true);
    ASSERT_EQ(line["status"], "identified");
    // The first candidate is the answer itself.
    EXPECT_EQ(line["candidates"][0]["album"], line["album"]);
    EXPECT_EQ(line["candidates"][0]["track"], line["track"]);
  }
}

// The counts --stats reports: files the library asked a fingerprint for, and files decoded.
struct FingerprintStats {
  bool reported = false;
  unsigned asked = 0;
  unsigned decoded = 0;
};

FingerprintStats fingerprint_stats(const std::string& err) {
  FingerprintStats stats;
  std::smatch match;
  static const std::regex kLine("fingerprints asked for: ([0-9]+), files decoded: ([0-9]+)");
  if (std::regex_search(err, match, kLine)) {
    stats.reported = true;
    stats.asked = static_cast<unsigned>(std::stoul(match[1].str()));
    stats.decoded = static_cast<unsigned>(std::stoul(match[2].str()));
  }
  return stats;
}

// Copies of the album "Sine Harbour" where the first tagged_tracks files carry the TAGID of their
// track in the catalogue (read from it); the others keep only their text tags.
void make_tagid_copy(const fs::path& work, const fs::path& catalogue, const fs::path& dir,
                     int tagged_tracks) {
  fs::create_directories(dir);
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "0" + std::to_string(i) + ".flac";
    fs::copy_file(work / "source" / "one" / name, dir / name, fs::copy_options::overwrite_existing);
  }
  // A TAGID with a 10-digit TUI ('Z' - 10) and a 16-digit hexadecimal tag ('X' - 16).
  const std::string script =
      "import sqlite3, sys, mutagen.flac\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "for n in range(1, int(sys.argv[3]) + 1):\n"
      "    tui, tag = db.execute('SELECT t.tui, t.tui_tag FROM tracks t JOIN albums a ON "
      "a.id = t.album_id WHERE a.title = ? AND t.number = ?', ('Sine Harbour', n)).fetchone()\n"
      "    assert len(str(tui)) == 10 and len(tag) == 16\n"
      "    f = mutagen.flac.FLAC('%s/0%d.flac' % (sys.argv[2], n))\n"
      "    f['TAGID'] = '3CD3M123P%dU42H%s' % (tui, tag)\n"
      "    f.save()\n";
  std::ofstream(work / "tagid.py") << script;
  const CommandRun tagged = run(quote(PYTHON_TOOL) + " " + quote((work / "tagid.py").string()) +
                                    " " + quote(catalogue.string()) + " " + quote(dir.string()) +
                                    " " + std::to_string(tagged_tracks),
                                work);
  ASSERT_EQ(tagged.exit_code, 0) << tagged.err;
}

// Files a run identifies by their TAGID are never asked for a fingerprint, and the tool decodes
// none of them: in every single-result mode a folder of such files decodes nothing. Files
// without one are decoded only as the library asks: track mode asks for each (before any text
// lookup), the album modes at most for each. An all-results run looks every file up by its
// fingerprint too, and so decodes the tagged ones.
struct DecodeCase {
  const char* name;
  const char* arguments;
  int tagged;  // of the 4 files, those with a TAGID
  bool exact;  // asked and decoded are exactly `decoded`, else at most
  unsigned decoded;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class OrvexIdentifyDecoding : public OrvexIdentify,
                              public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(OrvexIdentifyDecoding, DecodesOnlyWhatTheLibraryAsksFor) {
  const DecodeCase& c = GetParam();
  const fs::path dir = work_ / ("tagid_" + std::string(c.name)) / "Sine Harbour";
  make_tagid_copy(work_, catalogue_, dir, c.tagged);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const CommandRun answered = identify(std::string("--json --stats --jobs ") + jobs + " " +
                                         c.arguments + " " + quote(dir.string()));
    ASSERT_EQ(answered.exit_code, 0) << answered.err;
    const std::vector<nlohmann::json> lines = json_lines(answered.out);
    ASSERT_EQ(lines.size(), 4u) << answered.out;
    for (const nlohmann::json& line : lines) {
      expect_line_contract(line, std::string(c.arguments).find("--all") != std::string::npos);
      EXPECT_EQ(line["status"], "identified") << line;
      const std::string file = fs::path(line["path"].get<std::string>()).filename().string();
      // A tagged file is matched by its TUI, or in the album modes by the TUI of a neighbour.
      if (file[1] - '0' <= c.tagged) {
        EXPECT_TRUE(line["match"] == "tui" || line["match"] == "associated_id") << line;
      }
    }
    const FingerprintStats stats = fingerprint_stats(answered.err);
    ASSERT_TRUE(stats.reported) << answered.err;
    if (c.exact) {
      EXPECT_EQ(stats.asked, c.decoded) << answered.err;
      EXPECT_EQ(stats.decoded, c.decoded) << answered.err;
    } else {
      EXPECT_LE(stats.asked, stats.decoded) << answered.err;
      EXPECT_LE(stats.decoded, c.decoded) << answered.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrvexIdentifyDecoding,
    ::testing::Values(DecodeCase{"all_tagged_library", "--mode library", 4, true, 0},
                      DecodeCase{"all_tagged_album", "--mode album", 4, true, 0},
                      DecodeCase{"all_tagged_track", "--mode track", 4, true, 0},
                      DecodeCase{"half_tagged_track", "--mode track", 2, true, 2},
                      DecodeCase{"half_tagged_library", "--mode library", 2, false, 2},
                      DecodeCase{"half_tagged_album", "--mode album", 2, false, 2},
                      DecodeCase{"all_tagged_track_all", "--mode track --all", 4, true, 4}),
    [](const ::testing::TestParamInfo<DecodeCase>& param_info) { return param_info.param.name; });

// Broken input that never reaches the library: per-run errors with their exit codes.
struct RunErrorCase {
  const char* name;
  const char* arguments;  // {work} is the test's folder
  int exit_code;
  const char* message;  // expected in stderr
};

class OrvexIdentifyRunErrors : public OrvexIdentify,
                               public ::testing::WithParamInterface<RunErrorCase> {};

TEST_P(OrvexIdentifyRunErrors, GiveAClearMessageAndTheirExitCode) {
  const RunErrorCase& c = GetParam();
  fs::create_directories(work_ / "empty");
  std::ofstream(work_ / "not_a_catalogue.db") << "plain text, not a database";
  std::string arguments = c.arguments;
  const std::string placeholder = "{work}";
  for (size_t at = arguments.find(placeholder); at != std::string::npos;
       at = arguments.find(placeholder)) {
    arguments.replace(at, placeholder.size(), work_.string());
  }
  const CommandRun answered = run(orvex() + " identify --no-progress " + arguments, work_);
  EXPECT_EQ(answered.exit_code, c.exit_code) << answered.err;
  EXPECT_NE(answered.err.find(c.message), std::string::npos) << answered.err;
  EXPECT_TRUE(answered.out.empty()) << answered.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrvexIdentifyRunErrors,
    ::testing::Values(RunErrorCase{"missing_path",
                                   "--catalogue {work}/catalogue.db {work}/no/such/folder", 2,
                                   "no/such/folder: no such file or folder"},
                      RunErrorCase{"missing_catalogue", "--catalogue {work}/none.db {work}/source",
                                   1, "no catalogue at"},
                      RunErrorCase{"not_a_catalogue",
                                   "--catalogue {work}/not_a_catalogue.db {work}/source", 1,
                                   "not an orvex catalogue"},
                      RunErrorCase{"all_with_library",
                                   "--all --mode library --catalogue {work}/catalogue.db "
                                   "{work}/source",
                                   2, "--all needs --mode album or --mode track"},
                      RunErrorCase{"bad_mode", "--mode everything {work}/source", 2, "--mode"},
                      RunErrorCase{"no_paths", "--catalogue {work}/catalogue.db", 2, "paths"}),
    [](const ::testing::TestParamInfo<RunErrorCase>& param_info) { return param_info.param.name; });

// An empty folder and a folder without audio: a completed run over no files.
TEST_F(OrvexIdentify, FoldersWithoutAudioCompleteWithNoFiles) {
  fs::create_directories(work_ / "empty");
  fs::create_directories(work_ / "documents");
  std::ofstream(work_ / "documents" / "notes.txt") << "not music";
  std::ofstream(work_ / "documents" / "cover.jpg") << "not a picture either";
  for (const char* folder : {"empty", "documents"}) {
    const CommandRun answered = identify("--json " + quote((work_ / folder).string()));
    EXPECT_EQ(answered.exit_code, 0) << answered.err;
    EXPECT_TRUE(answered.out.empty()) << answered.out;
    EXPECT_NE(answered.err.find("files: 0, identified: 0"), std::string::npos) << answered.err;
  }
}

// Broken files next to good ones: each broken one is reported in its own line, the others are
// identified, the run completes.
TEST_F(OrvexIdentify, BrokenFilesAreReportedPerFileAndTheRunGoesOn) {
  const fs::path dir = work_ / "broken";
  fs::create_directories(dir);
  fs::copy_file(work_ / "source" / "two" / "01.flac", dir / "01.flac",
                fs::copy_options::overwrite_existing);
  // A truncated MP3: the first part of a real one.
  const fs::path full = work_ / "full.mp3";
  ASSERT_EQ(
      run(quote(LAME_TOOL) + " --quiet " + quote((work_ / "source" / "two" / "02.flac").string()) +
              " " + quote(full.string()),
          work_)
          .exit_code,
      0);
  const std::string mp3 = read_file(full);
  std::ofstream(dir / "02 truncated.mp3", std::ios::binary) << mp3.substr(0, mp3.size() / 3);
  std::ofstream(dir / "03 garbage.mp3", std::ios::binary) << std::string(5000, '\x55');
  std::ofstream(dir / "04 empty.flac", std::ios::binary) << "";
  // Tags that are not UTF-8.
  const CommandRun tagged = run(
      quote(SOX_TOOL) + " " + quote((work_ / "source" / "two" / "03.flac").string()) +
          " --comment \"$(printf 'TITLE=\\377\\376 broken')\"" +
          " --comment \"$(printf 'ARTIST=\\303')\" " + quote((dir / "05 bad tags.flac").string()),
      work_);
  ASSERT_EQ(tagged.exit_code, 0) << tagged.err;
  const CommandRun answered = identify("--json --mode track " + quote(dir.string()));
  ASSERT_EQ(answered.exit_code, 0) << answered.err;
  const std::vector<nlohmann::json> lines = json_lines(answered.out);
  ASSERT_EQ(lines.size(), 5u) << answered.out;
  std::map<std::string, std::string> status;
  for (const nlohmann::json& line : lines) {
    expect_line_contract(line, false);
    status[fs::path(line["path"].get<std::string>()).filename().string()] = line["status"];
  }
  EXPECT_EQ(status["01.flac"], "identified");
  EXPECT_EQ(status["03 garbage.mp3"], "error");
  EXPECT_EQ(status["04 empty.flac"], "error");
  // What decodes of the truncated file, and the file with broken tags, are still looked up.
  EXPECT_NE(status["02 truncated.mp3"], "error");
  EXPECT_EQ(status["05 bad tags.flac"], "identified");
  EXPECT_NE(answered.err.find("03 garbage.mp3: cannot open"), std::string::npos) << answered.err;
}

}  // namespace
