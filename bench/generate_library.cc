// Generates a large, realistic Lirk library for the benchmarks: conversations with speakers,
// transcripts and their full-text rows, summaries, calendar events, people with e-mail
// addresses and person merges, in the app's schema with the app's indexes, in WAL mode.
// Deterministic: the same flags always give the same database.
//
//   generate_library --out PATH [--conversations N] [--people N] [--seed N] [--analyze]
//   generate_library --analyze-only PATH
//
// At the default scale (5,000 conversations, 2,000 people) the library holds about 970,000
// transcript segments and takes about 350 MB; at the large one (--conversations 20000
// --people 6000, years of recording) about 3.9 million segments and 1.4 GB. --analyze-only
// gathers the statistics in an existing library (a copy of a plain one), which is much
// quicker than generating it again. Marker words let the benchmark pick queries of
// a known spread: "kubernetes" is said in 5 % of the transcripts, the Hebrew "תקציב" in the
// 10 % that are Hebrew conversations, and "the" in nearly every English one.

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixture/fixture_db.h"
#include "fixture/random.h"

namespace {

using lirk_mcp::testing::Random;

// Draws ranks 0..n-1 with probability proportional to 1 / (rank + 1)^s.
class Zipf {
 public:
  // Builds the normalized cumulative distribution, so cumulative_[i] is the chance of drawing a
  // rank up to i and the last entry is 1. For n = 3 and s = 1, the weights 1, 0.5 and 0.333 sum to
  // 1.833 and give 0.545, 0.818 and 1.0.
  Zipf(std::size_t n, double s) : cumulative_(n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += 1.0 / std::pow(static_cast<double>(i + 1), s);
      cumulative_[i] = sum;
    }
    for (double& c : cumulative_) c /= sum;
  }
  // Binary search for the first rank whose cumulative value is at least u; with the table above, u
  // = 0.7 gives rank 1. The upper bound starts at the last rank, so the result stays below n even
  // when u equals 1. n must be at least 1.
  std::size_t draw(Random& random) const {
    const double u = random.unit();
    std::size_t lo = 0, hi = cumulative_.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] < u)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  std::vector<double> cumulative_;
};

// These lead the English vocabulary, so they take the lowest Zipf ranks and are drawn most often.
// "the" at rank 0 is what puts it in nearly every English transcript.
constexpr const char* kEnglishCommon[] = {
    "the",     "to",      "and",       "a",         "of",         "we",       "I",        "that",
    "is",      "it",      "in",        "you",       "for",        "on",       "this",     "be",
    "so",      "have",    "with",      "but",       "not",        "can",      "are",      "do",
    "just",    "what",    "if",        "think",     "they",       "at",       "our",      "like",
    "about",   "was",     "yeah",      "right",     "know",       "will",     "one",      "there",
    "all",     "get",     "from",      "go",        "need",       "would",    "okay",     "as",
    "more",    "team",    "out",       "time",      "some",       "then",     "week",     "by",
    "now",     "also",    "should",    "make",      "up",         "could",    "an",       "going",
    "really",  "or",      "me",        "customer",  "release",    "because",  "next",     "data",
    "users",   "plan",    "budget",    "design",    "review",     "issue",    "meeting",  "product",
    "numbers", "call",    "question",  "quarter",   "deadline",   "feedback", "launch",   "roadmap",
    "support", "pricing", "migration", "dashboard", "onboarding", "latency",  "contract", "hiring",
    "sprint",  "metrics"};

constexpr const char* kHebrewCommon[] = {
    "את",    "של",   "זה",   "על",     "לא",    "אני",  "אנחנו", "מה",    "עם",
    "גם",    "כן",   "יש",   "אז",     "צריך",  "הזה",  "לקוח",  "פגישה", "שבוע",
    "צוות",  "מוצר", "השקה", "נתונים", "תכנית", "משוב", "עדכון", "לוח",   "זמנים",
    "רבעון", "גיוס", "חוזה", "תמיכה",  "מחיר",  "בסדר", "טוב",   "אולי",  "עוד"};

// Pieces for the synthetic English words that fill the long tail of the vocabulary. None of them
// is "ku", so no synthetic word can spell the rare marker.
constexpr const char* kSyllables[] = {"ka", "lo", "mi", "re", "sa", "to", "vi", "ne", "da", "po",
                                      "ru", "fe", "gi", "ho", "ja", "ze", "bu", "ti", "no", "la"};
constexpr const char* kHebrewLetters[] = {"א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט", "י", "כ",
                                          "ל", "מ", "נ", "ס", "ע", "פ", "צ", "ק", "ר", "ש", "ת"};

constexpr const char* kFirstNames[] = {
    "Noa",   "Dana",   "Alex",   "Maya",  "Yossi",  "Sam",   "Priya",  "Chen", "Lior",  "Omar",
    "Sofia", "Ethan",  "Tamar",  "Lucas", "Amara",  "Jonas", "Mei",    "Ravi", "Elena", "Tomás",
    "Zoe",   "Idan",   "Hannah", "Kofi",  "Ingrid", "Mateo", "Aisha",  "Noah", "Yael",  "Liam",
    "Shira", "Carlos", "Nina",   "Ari",   "Olivia", "Jin",   "Fatima", "Ben",  "Clara", "Dmitri"};
constexpr const char* kLastNames[] = {
    "Cohen",    "Levi",    "Rivera", "Smith",    "Garcia",   "Müller",    "Kim",       "Patel",
    "Nakamura", "Rossi",   "Novak",  "Silva",    "Haddad",   "Johansson", "Okafor",    "Dubois",
    "Friedman", "Mizrahi", "Chen",   "Kowalski", "Andersen", "Moreau",    "Ben-David", "Santos",
    "Weiss",    "Park",    "Ali",    "Berg",     "Katz",     "Fischer",   "Lopez",     "Shapiro",
    "Ito",      "Nguyen",  "Peretz", "O'Brien",  "Costa",    "Yamamoto",  "Gold",      "Avraham",
    "Schmidt",  "Dahan",   "Tanaka", "Ivanova",  "Brown",    "Meyer",     "Alon",      "Carmi",
    "Hughes",   "Stone"};

constexpr std::string_view kRareWord = "kubernetes";  // in 5 % of transcripts
constexpr std::string_view kHebrewWord = "תקציב";     // in the 10 % Hebrew transcripts

struct Vocabulary {
  std::vector<std::string> english;
  std::vector<std::string> hebrew;
};

// Keeps the common words first and in order, then pads to 4,000 English and 1,500 Hebrew entries
// with random syllable or letter strings; duplicates stay as separate ranks. It draws from the
// shared generator first, so any change here shifts every later draw and with it the whole
// library.
Vocabulary make_vocabulary(Random& random) {
  Vocabulary v;
  for (const char* w : kEnglishCommon) v.english.emplace_back(w);
  while (v.english.size() < 4000) {
    std::string word;
    const int syllables = random.between(2, 4);
    for (int s = 0; s < syllables; ++s) word += kSyllables[random.below(std::size(kSyllables))];
    v.english.push_back(word);
  }
  for (const char* w : kHebrewCommon) v.hebrew.emplace_back(w);
  while (v.hebrew.size() < 1500) {
    std::string word;
    const int letters = random.between(3, 6);
    for (int s = 0; s < letters; ++s)
      word += kHebrewLetters[random.below(std::size(kHebrewLetters))];
    v.hebrew.push_back(word);
  }
  return v;
}

// Every id is a 16-byte blob built here. The bytes are copied in host byte order, so a seed gives
// the same ids only on hosts of the same endianness.
std::string random_bytes16(Random& random) {
  std::string bytes(16, '\0');
  const std::uint64_t a = random.next(), b = random.next();
  std::memcpy(bytes.data(), &a, 8);
  std::memcpy(bytes.data() + 8, &b, 8);
  return bytes;
}

// Fails the whole run: a generator that half-worked is worse than none.
[[noreturn]] void die(sqlite3* db, std::string_view what) {
  // %.*s prints the string_view by length because it need not end in a null byte. Without a
  // connection the SQLite message is left empty.
  std::fprintf(stderr, "generate_library: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               db != nullptr ? sqlite3_errmsg(db) : "");
  std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
  // The SQL text itself serves as the label in the error message.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(db, sql);
}

// Wraps one prepared statement that is bound and run once per row. Binds use SQLITE_TRANSIENT, so
// SQLite copies the bytes and temporaries such as first + " " + last may be passed. Setters return
// *this for chaining.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) die(db, sql);
  }
  ~Insert() { sqlite3_finalize(statement_); }
  Insert& blob(int i, std::string_view bytes) {
    sqlite3_bind_blob(statement_, i, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Insert& text(int i, std::string_view text) {
    sqlite3_bind_text(statement_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& real(int i, double value) {
    sqlite3_bind_double(statement_, i, value);
    return *this;
  }
  Insert& integer(int i, std::int64_t value) {
    sqlite3_bind_int64(statement_, i, value);
    return *this;
  }
  Insert& null(int i) {
    sqlite3_bind_null(statement_, i);
    return *this;
  }
  // Any result other than SQLITE_DONE, such as a constraint failure, ends the run. Clearing the
  // bindings after the reset makes any parameter left unbound on the next row NULL rather than the
  // previous row's value.
  void run() {
    if (sqlite3_step(statement_) != SQLITE_DONE) die(db_, sqlite3_sql(statement_));
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

struct Options {
  std::filesystem::path out;
  int conversations = 5000;
  int people = 2000;
  std::uint64_t seed = 20250314;
  bool analyze = false;
  std::filesystem::path analyze_only;
};

// Gathers the statistics the app may have gathered in a library that exists.
void analyze_only(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a wrong path fails instead of leaving a new empty file.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    die(db, "open " + path.string());
  }
  exec(db, "ANALYZE");
  // Moves what the WAL holds into the main file and truncates the WAL to zero bytes, so the
  // statistics end up in the database file itself.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  std::fprintf(stderr, "generate_library: analyzed %s\n", path.c_str());
}

// How many segments conversation `i` has: one all-day recording of 12,000, 1 % workshops of
// 2,500, 10 % two-hour meetings of 900, the rest calls of 40 to 130.
int segment_count(int i, Random& random) {
  // The checks do not overlap, since i % 100 == 1 implies i % 10 == 1. For example, i = 101 gives
  // 2,500, i = 105 gives 900, and i = 106 gives a call. Only calls draw from the generator.
  if (i == 0) return 12000;
  if (i % 100 == 1) return 2500;
  if (i % 10 == 5) return 900;
  return random.between(40, 130);
}

std::string status_of(int i, int conversations) {
  // Checked first, so the last three indexes are capturing whatever their remainders. Otherwise
  // the first matching rule wins: i = 63 is failed, i = 102 transcribing, i = 7 diarized.
  if (i >= conversations - 3) return "capturing";  // the newest ones are still being recorded
  if (i % 50 == 13) return "failed";
  if (i % 97 == 5) return "transcribing";
  if (i % 89 == 7) return "diarized";
  return "complete";
}

// Turns the Zipf-ranked vocabulary into segment and summary text. It keeps references to the
// vocabulary and to the shared generator, so both must outlive it, and every call advances the
// same stream the rest of the generator uses.
class TextMaker {
 public:
  TextMaker(const Vocabulary& vocabulary, Random& random)
      : vocabulary_(vocabulary),
        random_(random),
        english_(vocabulary.english.size(), 1.05),
        hebrew_(vocabulary.hebrew.size(), 1.05) {}

  // One spoken segment: one to three sentences, about 100 bytes. `marker` is worked into some
  // segments when given.
  std::string segment(bool hebrew, std::string_view marker, double marker_chance) {
    std::string out;
    // Sixty percent of segments are one sentence of 5 to 28 words. The rest have two or three
    // shorter sentences of 5 to 14 words, which keeps segment lengths similar.
    const int sentences = random_.chance(0.6) ? 1 : random_.between(2, 3);
    for (int s = 0; s < sentences; ++s) {
      if (!out.empty()) out.push_back(' ');
      const int words = random_.between(5, sentences == 1 ? 28 : 14);
      for (int w = 0; w < words; ++w) {
        // A comma can appear only after the 9th, 18th and 27th word, and then half the time; the
        // next line adds the space that follows it.
        if (w > 0) out.push_back(w % 9 == 8 && random_.chance(0.5) ? ',' : ' ');
        if (w > 0 && out.back() == ',') out.push_back(' ');
        std::string_view word;
        // Each word is replaced by the marker independently, so at 0.01 per word a 15-word segment
        // holds it about 14 % of the time.
        if (!marker.empty() && random_.chance(marker_chance)) {
          word = marker;
        } else if (hebrew) {
          word = vocabulary_.hebrew[hebrew_.draw(random_)];
        } else {
          word = vocabulary_.english[english_.draw(random_)];
        }
        // Capitalizes the first word of each English sentence, the marker included. Only ASCII
        // lowercase letters are changed.
        if (w == 0 && !hebrew && word[0] >= 'a' && word[0] <= 'z') {
          out.push_back(static_cast<char>(word[0] - 'a' + 'A'));
          out.append(word.substr(1));
        } else {
          out.append(word);
        }
      }
      // Values 0 to 6 end the sentence with a period, 7 and 8 with a question mark, and 9 with an
      // exclamation mark.
      const std::size_t end = random_.below(10);
      out.push_back(end < 7 ? '.' : end < 9 ? '?' : '!');
    }
    return out;
  }

  // Markdown with fixed sections: a 20-word TL;DR, six key points, one decision and four action
  // items. Its words come only from the vocabulary, with no marker insertion.
  std::string summary(bool hebrew, std::string_view title) {
    std::string out = "## TL;DR\n";
    out += sentence_line(hebrew, 20);
    out += "\n\n## Key points\n";
    for (int i = 0; i < 6; ++i)
      out += "- **" + std::string(title.substr(0, 12)) + ":** " + sentence_line(hebrew, 14) + "\n";
    out += "\n## Decisions\n- " + sentence_line(hebrew, 16) + "\n\n## Action items\n";
    for (int i = 0; i < 4; ++i) out += "- **Me:** " + sentence_line(hebrew, 10) + "\n";
    return out;
  }

 private:
  // Words are joined by single spaces with no capitals or commas, and the line ends in one period.
  std::string sentence_line(bool hebrew, int words) {
    std::string out;
    for (int w = 0; w < words; ++w) {
      if (w > 0) out.push_back(' ');
      out += hebrew ? vocabulary_.hebrew[hebrew_.draw(random_)]
                    : vocabulary_.english[english_.draw(random_)];
    }
    out.push_back('.');
    return out;
  }

  const Vocabulary& vocabulary_;
  Random& random_;
  Zipf english_;
  Zipf hebrew_;
};

std::string date_text(int days_back, int minute_of_day) {
  // Counted back from 2025-06-01 00:00:00 UTC (day 20240 since the epoch).
  const std::int64_t seconds = (20240LL - days_back) * 86400LL + minute_of_day * 60LL;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[40];
  // Gives text such as 2025-05-30 07:30:00.000 for days_back 2 and minute 450; the buffer fits its
  // 23 characters plus the null.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S.000", &tm);
  return buffer;
}

void generate(const Options& options) {
  // Removing the old WAL and shared-memory files as well keeps a stale WAL from being applied to
  // the new database. remove on a missing file returns false without throwing.
  std::filesystem::remove(options.out);
  std::filesystem::remove(options.out.string() + "-wal");
  std::filesystem::remove(options.out.string() + "-shm");
  sqlite3* db = nullptr;
  if (sqlite3_open(options.out.c_str(), &db) != SQLITE_OK) die(db, "open");
  exec(db, "PRAGMA journal_mode = WAL");  // the app runs its database in WAL mode
  // Skips syncing to disk for speed, so an interrupted run leaves a library that must be generated
  // again.
  exec(db, "PRAGMA synchronous = OFF");
  // A negative cache size is counted in KiB, so this gives 256 MiB of page cache.
  exec(db, "PRAGMA cache_size = -262144");
  exec(db, lirk_mcp::testing::kAppSchemaSql);
  exec(db, "INSERT INTO schema_meta VALUES (1, 13, 13)");

  // One generator, seeded once, drives every random choice in a fixed order, which is why the
  // output depends only on the flags. Reordering any draw changes the whole library.
  Random random(options.seed);
  const Vocabulary vocabulary = make_vocabulary(random);
  TextMaker text(vocabulary, random);

  // Rows are inserted inside explicit transactions, committed every 500 conversations below,
  // rather than one transaction per statement.
  exec(db, "BEGIN");
  // People: names, zero to two addresses, and merges (3 % folded into another person, some
  // of them undone later, and a few chains of two steps).
  std::vector<std::string> people;
  {
    Insert person(db, "INSERT INTO person (id, name) VALUES (?1, ?2)");
    Insert email(db, "INSERT INTO personEmail (personId, email) VALUES (?1, ?2)");
    for (int p = 0; p < options.people; ++p) {
      people.push_back(random_bytes16(random));
      const std::string first = kFirstNames[random.below(std::size(kFirstNames))];
      const std::string last = kLastNames[random.below(std::size(kLastNames))];
      // Names come from small lists, so the same full name repeats across people with different
      // ids.
      person.blob(1, people.back()).text(2, first + " " + last).run();
      // A person has no address 20 % of the time, one address 64 % of the time and two addresses
      // 16 % of the time.
      const int addresses = random.chance(0.2) ? 0 : random.chance(0.8) ? 1 : 2;
      for (int e = 0; e < addresses; ++e) {
        std::string address =
            first + "." + last + std::to_string(p) + (e ? "@home.example" : "@work.example");
        // Lowercases ASCII letters only, so Müller keeps its ü and O'Brien its apostrophe.
        for (char& c : address) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        email.blob(1, people.back()).text(2, address).run();
      }
    }
    Insert merge(
        db,
        "INSERT INTO personMerge (aliasPersonId, canonicalPersonId, undoneAt) VALUES (?1, ?2, ?3)");
    // The bound leaves at least one later person, so below() always gets at least 1.
    for (int p = 0; p + 1 < options.people; ++p) {
      // Persons 4, 37, 70 and so on, about 3 %, become aliases.
      if (p % 33 != 4) continue;
      // The canonical person is always later than the alias, so no one merges into themselves and
      // merges cannot loop. A canonical pick that is itself an alias gives a two-step chain.
      const int into =
          p + 1 + static_cast<int>(random.below(static_cast<std::size_t>(options.people - p - 1)));
      merge.blob(1, people[p]).blob(2, people[into]);
      // Alias indexes that are also multiples of 5, such as 70 and 235, get an undone merge.
      if (p % 5 == 0)
        merge.text(3, "2025-04-01 12:00:00.000");
      else
        merge.null(3);
      merge.run();
    }
  }

  Insert conversation(
      db,
      "INSERT INTO lirk (id, title, date, duration, notes, status, detectedLanguage) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  Insert speaker(db,
                 "INSERT INTO lirkSpeaker (id, lirkId, label, personId, sortOrder) VALUES (?1, ?2, "
                 "?3, ?4, ?5)");
  Insert transcript(db, "INSERT INTO transcript (id, lirkId) VALUES (?1, ?2)");
  Insert segment(db,
                 "INSERT INTO transcriptSegment (transcriptId, speakerId, startTime, endTime, "
                 "text, sortOrder) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  Insert transcript_fts(db, "INSERT INTO transcriptFts (rowid, text) VALUES (?1, ?2)");
  Insert summary(db,
                 "INSERT INTO summary (lirkId, text, language, isStale, partial, createdAt) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  Insert summary_fts(db, "INSERT INTO summaryFts (rowid, text) VALUES (last_insert_rowid(), ?1)");
  Insert event(
      db,
      "INSERT INTO calendarEvent (lirkId, title, startDate, endDate, attendees, meetingLink) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  // Exponent 0.8 over the people in creation order, so low-index people are linked as speakers far
  // more often.
  const Zipf popular_people(people.size(), 0.8);
  std::int64_t total_segments = 0;

  for (int i = 0; i < options.conversations; ++i) {
    // Newest first in generation order: i = 0 is today, older ones go back ~2.5 a day.
    const std::string id = random_bytes16(random);
    // Hebrew and rare-word conversations never coincide, because i % 20 == 7 means i % 10 == 7. So
    // "kubernetes" appears only in English text.
    const bool hebrew = i % 10 == 3;
    const bool rare_word = i % 20 == 7;
    const int segments = segment_count(i, random);
    // i * 2 / 5 puts indexes 0 to 2 on day 0, 3 and 4 on day 1, and 5 on day 2. The minute is
    // drawn between 07:00 and 19:00 UTC.
    const std::string date = date_text(i * 2 / 5, random.between(7 * 60, 19 * 60));
    const std::string status = status_of(i, options.conversations);
    const std::string title =
        hebrew ? "פגישה " + std::to_string(i) : "Meeting " + std::to_string(i);
    const std::string notes = i % 7 == 0 ? "Follow up on the budget and the hiring plan." : "";
    // The duration matches the segment grid below at 8.5 s per segment. Absent notes are an empty
    // string, not NULL.
    conversation.blob(1, id)
        .text(2, title)
        .text(3, date)
        .real(4, segments * 8.5)
        .text(5, notes)
        .text(6, status)
        .text(7, hebrew ? "he" : "en")
        .run();

    // Speakers: the user, then one to four others, most of them linked to a person.
    const int others = random.between(1, 4);
    std::vector<std::string> speaker_ids;
    // k runs up to others inclusive, giving others + 1 speakers; "Me" at sortOrder 0 is never
    // linked to a person.
    for (int k = 0; k <= others; ++k) {
      speaker_ids.push_back(random_bytes16(random));
      speaker.blob(1, speaker_ids.back())
          .blob(2, id)
          .text(3, k == 0 ? "Me" : "Speaker " + std::to_string(k));
      if (k > 0 && random.chance(0.85))
        speaker.blob(4, people[popular_people.draw(random)]);
      else
        speaker.null(4);
      speaker.integer(5, k).run();
    }

    // Capturing conversations get a transcript only for even i; all other conversations always get
    // one.
    if (status != "capturing" || i % 2 == 0) {
      const std::string transcript_id = random_bytes16(random);
      transcript.blob(1, transcript_id).blob(2, id).run();
      // The full-text row shares the transcript row's rowid; the segments come in between.
      const sqlite3_int64 transcript_rowid = sqlite3_last_insert_rowid(db);
      std::string all_text;
      std::size_t current = 0;
      for (int s = 0; s < segments; ++s) {
        // Each segment has a 30 % chance of picking a speaker again, possibly the same one. The
        // first segments belong to "Me".
        if (random.chance(0.3)) current = random.below(speaker_ids.size());
        std::string line;
        if (hebrew)
          line = text.segment(true, kHebrewWord, 0.03);
        else
          line = text.segment(false, rare_word ? kRareWord : std::string_view(), 0.01);
        // Segment s spans s * 8.5 to s * 8.5 + 8.0, leaving half a second between segments;
        // segment 2 runs from 17.0 to 25.0.
        segment.blob(1, transcript_id)
            .blob(2, speaker_ids[current])
            .real(3, s * 8.5)
            .real(4, s * 8.5 + 8.0)
            .text(5, line)
            .integer(6, s)
            .run();
        if (!all_text.empty()) all_text.push_back(' ');
        all_text += line;
      }
      total_segments += segments;
      // One full-text row per transcript holds all its segments joined by spaces, under the rowid
      // read above.
      transcript_fts.integer(1, transcript_rowid).text(2, all_text).run();
    }

    // Only complete conversations get a summary. Every 31st index, starting from 0, is marked
    // stale, and the creation time is the conversation's date.
    if (status == "complete") {
      const std::string body = text.summary(hebrew, title);
      summary.blob(1, id)
          .text(2, body)
          .text(3, hebrew ? "he" : "en")
          .integer(4, i % 31 == 0 ? 1 : 0)
          .integer(5, 0)
          .text(6, date)
          .run();
      // last_insert_rowid() is evaluated when this statement runs, so it must follow the summary
      // insert with no other insert in between.
      summary_fts.text(1, body).run();
    }
    // Three conversations in five get a calendar event that starts and ends at the conversation's
    // date, with the same attendee JSON each time.
    if (i % 5 < 3) {
      event.blob(1, id).text(2, title).text(3, date).text(4, date).text(
          5,
          R"([{"email":"alex.rivera@acme.example","displayName":"Alex Rivera"},{"email":"noa@acme.example","name":"Noa Cohen"}])");
      if (i % 2 == 0)
        event.text(6, "https://meet.example/abc-defg-hij");
      else
        event.null(6);
      event.run();
    }
    // Commits after conversations 500, 1000 and so on, and prints progress. The last partial batch
    // is committed after the loop.
    if (i % 500 == 499) {
      exec(db, "COMMIT");
      std::fprintf(stderr, "generate_library: %d conversations, %lld segments\n", i + 1,
                   static_cast<long long>(total_segments));
      exec(db, "BEGIN");
    }
  }
  exec(db, "COMMIT");
  // ANALYZE runs only on request, so by default the library has no planner statistics;
  // --analyze-only can add them later to a copy.
  if (options.analyze) exec(db, "ANALYZE");
  // Folds the WAL into the main file and truncates it to zero bytes before closing.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
  std::fprintf(stderr, "generate_library: %d conversations, %lld segments, %d people%s: %s\n",
               options.conversations, static_cast<long long>(total_segments), options.people,
               options.analyze ? ", analyzed" : "", options.out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the next argument as the flag's value and advances i past it. A flag with nothing
    // after it exits with status 2.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "generate_library: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    // atoi gives 0 for text that is not a number, and the checks after parsing reject 0 for both
    // counts.
    if (arg == "--out")
      options.out = value();
    else if (arg == "--conversations")
      options.conversations = std::atoi(value());
    else if (arg == "--people")
      options.people = std::atoi(value());
    else if (arg == "--seed")
      options.seed = std::strtoull(value(), nullptr, 10);
    else if (arg == "--analyze")
      options.analyze = true;
    else if (arg == "--analyze-only")
      options.analyze_only = value();
    else {
      std::fprintf(stderr,
                   "usage: generate_library --out PATH [--conversations N] [--people N] [--seed N] "
                   "[--analyze]\n       generate_library --analyze-only PATH\n");
      return 2;
    }
  }
  // --analyze-only takes precedence over every other flag and needs no --out.
  if (!options.analyze_only.empty()) {
    analyze_only(options.analyze_only);
    return 0;
  }
  // Validated only after the whole command line is read, so flags may come in any order.
  if (options.out.empty() || options.conversations < 1 || options.people < 2) {
    std::fprintf(stderr,
                 "generate_library: --out is required; at least 1 conversation and 2 people\n");
    return 2;
  }
  // Times only the generation, on a monotonic clock.
  const auto started = std::chrono::steady_clock::now();
  generate(options);
  std::fprintf(stderr, "generate_library: %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}
