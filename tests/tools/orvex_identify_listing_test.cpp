// orvex identify --listing: a synthetic library of a synthetic catalogue, identified with the
// fingerprints the listing holds; the answers are scored against the listing's truth. Broken
// lines are reported with their number and left out; the other files are still identified.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

using orvex::testing::CommandRun;
using orvex::testing::orvex;
using orvex::testing::quote;
using orvex::testing::read_file;
using orvex::testing::run;

// Per path: how the answer compares with the truth.
struct Score {
  size_t right = 0;
  size_t wrong = 0;
  size_t not_found = 0;
  size_t by_fingerprint = 0;  // right answers matched by fingerprint
  size_t untagged_right = 0;  // right answers of files without tags
};

class OrvexIdentifyListing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = fs::temp_directory_path() / ("orvex_identify_listing_" + std::to_string(getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    // Every track fingerprinted, so that files without tags can only be found by theirs.
    const std::string catalogue = quote((work_ / "c.db").string());
    const CommandRun made =
        run(orvex() + " catalogue synth " + catalogue + " --tracks 3000 --seed 4 --fingerprinted 1",
            work_);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const CommandRun listed =
        run(orvex() + " catalogue synth-library " + quote((work_ / "lib.jsonl").string()) +
                " --files 300 --tracks 3000 --seed 4 --fingerprinted 1",
            work_);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
  }
  static void TearDownTestSuite() { fs::remove_all(work_); }

  static CommandRun identify(const fs::path& listing, const std::string& arguments) {
    return run(orvex() + " identify --no-progress --json --catalogue " +
                   quote((work_ / "c.db").string()) + " --listing " + quote(listing.string()) +
                   " " + arguments,
               work_);
  }

  static std::map<std::string, nlohmann::json> truths(const fs::path& listing) {
    std::map<std::string, nlohmann::json> out;
    std::ifstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
      const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains("path")) out[entry["path"]] = entry;
    }
    return out;
  }

  static Score score(const std::string& out, const std::map<std::string, nlohmann::json>& truth,
                     size_t* lines) {
    Score s;
    std::istringstream in(out);
    std::string line;
    *lines = 0;
    while (std::getline(in, line)) {
      ++*lines;
      const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(answer.is_object()) << line;
      const auto it = truth.find(answer.value("path", ""));
      EXPECT_NE(it, truth.end()) << line;
      if (!answer.is_object() || it == truth.end() || !it->second.contains("truth")) continue;
      const nlohmann::json& t = it->second["truth"];
      if (answer["status"] != "identified") {
        ++s.not_found;
        continue;
      }
      const bool right = answer["track"]["tui"] == t["tui"];
      if (!right) {
        ++s.wrong;
        continue;
      }
      ++s.right;
      if (answer["match"] == "fingerprint") ++s.by_fingerprint;
      if (!it->second.contains("title") && !it->second.contains("artist")) ++s.untagged_right;
    }
    return s;
  }

  static fs::path work_;
};

fs::path OrvexIdentifyListing::work_;

TEST_F(OrvexIdentifyListing, FilesAreIdentifiedByTheirTagsAndTheFingerprintsTheListingHolds) {
  const fs::path listing = work_ / "lib.jsonl";
  for (const char* jobs : {"--jobs 1", "--jobs 3"}) {
    const CommandRun r = identify(listing, std::string(jobs) + " --stats");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t lines = 0;
    const Score s = score(r.out, truths(listing), &lines);
    EXPECT_EQ(lines, 300u);
    EXPECT_GE(s.right, 255u) << jobs << ": wrong " << s.wrong << ", not found " << s.not_found;
    // Untagged files have nothing but their fingerprint and a path that may name them.
    EXPECT_GT(s.untagged_right, 5u);
    EXPECT_GT(s.by_fingerprint, 0u);
    EXPECT_NE(r.err.find("fingerprints asked for: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("fingerprints asked for: 0,"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("files decoded: 0"), std::string::npos) << r.err;
  }
}

// The answers without their group numbers, by path; and whether every group holds one album.
std::map<std::string, std::string> answers(const std::string& out, bool* groups_pure,
                                           size_t* groups) {
  std::map<std::string, std::string> by_path;
  std::map<uint64_t, std::set<uint64_t>> albums_of_group;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    if (!answer.is_object()) continue;
    if (answer.contains("group")) {
      albums_of_group[answer["group"].get<uint64_t>()].insert(
          answer["album"]["tui"].get<uint64_t>());
      answer.erase("group");
    }
    by_path[answer["path"]] = answer.dump();
  }
  *groups_pure = true;
  for (const auto& [group, albums] : albums_of_group) *groups_pure &= albums.size() == 1;
  *groups = albums_of_group.size();
  return by_path;
}

// A library taken in several queries of whole folders, one after the other, gets the same
// answers as in one query; album groups are numbered over the whole run, one album each.
TEST_F(OrvexIdentifyListing, QueriesOfFewFilesGiveTheSameAnswersAndGroups) {
  const fs::path listing = work_ / "lib.jsonl";
  const CommandRun one = identify(listing, "--jobs 1");
  const CommandRun many = identify(listing, "--jobs 1 --query-files 40");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(many.exit_code, 0) << many.err;
  bool pure_one = false;
  bool pure_many = false;
  size_t groups_one = 0;
  size_t groups_many = 0;
  const auto a = answers(one.out, &pure_one, &groups_one);
  const auto b = answers(many.out, &pure_many, &groups_many);
  EXPECT_EQ(a.size(), 300u);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(pure_one);
  EXPECT_TRUE(pure_many);
  EXPECT_GT(groups_one, 20u);  // some 30 albums, whole or in part
  EXPECT_EQ(groups_one, groups_many);
}

TEST_F(OrvexIdentifyListing, BrokenLinesAreReportedAndLeftOut) {
  const fs::path broken = work_ / "broken.jsonl";
  {
    std::ifstream in(work_ / "lib.jsonl");
    std::ofstream out(broken);
    std::string line;
    for (int i = 0; i < 20 && std::getline(in, line); ++i) out << line << "\n";
    out << "{\"path\": \"x.mp3\", \"track\": \"seven\"}\n"  // line 21: a number of the wrong type
        << "not json at all\n"                              // 22
        << "{\"title\": \"no path\"}\n"                     // 23
        << "\n"                                             // 24: empty, passed over
        << std::string(1100000, 'a') << "\n"                // 25: far too long
        << "{\"path\": \"last/only.mp3\", \"title\": \"Lonely\"}";  // no newline at the end
  }
  const CommandRun r = identify(broken, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* expected : {":21: \"track\" is not a number", ":22: not a JSON object",
                               ":23: no \"path\"", ":25: line too long"}) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find(":24:"), std::string::npos) << r.err;
  size_t lines = 0;
  const Score s = score(r.out, truths(broken), &lines);
  EXPECT_EQ(lines, 21u);
  EXPECT_GE(s.right, 15u);

  const CommandRun missing = identify(work_ / "no_such.jsonl", "");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read the listing"), std::string::npos) << missing.err;
  const CommandRun both =
      run(orvex() + " identify --listing " + quote(broken.string()) + " " + quote(work_.string()),
          work_);
  EXPECT_EQ(both.exit_code, 2) << both.err;
}

}  // namespace
