/*
 * Tests cover three areas: the sorted status keyword table and its lookup; the passphrase
 * dialogue; and progress lines. passphrase_status updates a passphrase_state from status lines.
 * passphrase_command builds the prompt description from that state and calls the context's
 * passphrase handler, which record_passphrase stands in for so each description and release is
 * logged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context.h"
#include "status.h"

// strcmp below zero for each neighbour means strictly rising byte order, which also rules out
// duplicate keywords. The fixed count means any added entry must update this test. The second loop
// maps every keyword back to its own code.
TEST(StatusTable, IsSortedInByteOrderAndEveryKeywordIsFound) {
    size_t count = 0;
    const status_table_entry* table = status_table(&count);
    ASSERT_EQ(count, 76u);
    for (size_t i = 1; i < count; ++i)
        EXPECT_LT(std::strcmp(table[i - 1].keyword, table[i].keyword), 0) << table[i].keyword;
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(status_lookup(table[i].keyword), table[i].code);
}

// Lookup is case-sensitive, so "goodsig" misses. Unknown and empty keywords give -1. Codes are not
// table positions: the table has 76 entries, yet a lookup returns 77.
TEST(StatusTable, KnownCodesAndUnknownKeywords) {
    EXPECT_EQ(status_lookup("GOODSIG"), 4);
    EXPECT_EQ(status_lookup("GET_HIDDEN"), 50);
    EXPECT_EQ(status_lookup("PLAINTEXT_LENGTH"), 77);
    EXPECT_EQ(status_lookup("VALIDSIG"), 21);
    EXPECT_EQ(status_lookup("NEWSIG"), -1);
    EXPECT_EQ(status_lookup("goodsig"), -1);
    EXPECT_EQ(status_lookup(""), -1);
}

namespace {

// descriptions logs every prompt the handler saw, releases counts calls with a null description,
// and answer is what each prompt gets back.
struct Dialogue {
    std::vector<std::string> descriptions;
    int releases = 0;
    const char* answer = "secret";
};

// A null description marks a release call. It is counted and answered with nullptr, and nothing is
// recorded in descriptions.
const char* record_passphrase(void* value, const char* description, passphrase_state*) {
    auto* d = static_cast<Dialogue*>(value);
    if (!description) {
        d->releases++;
        return nullptr;
    }
    d->descriptions.emplace_back(description);
    return d->answer;
}

}  // namespace

class PassphraseDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_new(&ctx);
        ctx_set_passphrase_handler(ctx, record_passphrase, &dialogue);
    }
    void TearDown() override { ctx_release(ctx); }
    // By default, ask sends the one pairing these tests show being answered: GET_HIDDEN with
    // "passphrase.enter".
    const char* ask(const char* keyword = "passphrase.enter") {
        return passphrase_command(ctx, &state, STATUS_GET_HIDDEN, keyword);
    }
    engine_ctx* ctx = nullptr;
    passphrase_state state;
    Dialogue dialogue;
};

// The description has three lines: prompt kind, user id hint and passphrase info. With no status
// lines seen first, both of the last two hold placeholders.
TEST_F(PassphraseDialogue, PromptWithoutHintsNamesWhatIsMissing) {
    EXPECT_STREQ(ask(), "secret");
    ASSERT_EQ(dialogue.descriptions.size(), 1u);
    EXPECT_EQ(dialogue.descriptions[0],
              "ENTER_PASSPHRASE\n[User ID hint missing]\n[passphrase info missing]");
}

// Only the prompt right after BAD_PASSPHRASE says TRY_AGAIN; the next one reverts to
// ENTER_PASSPHRASE. The hint and the NEED_PASSPHRASE_SYM arguments are carried over verbatim into
// every description.
TEST_F(PassphraseDialogue, TryAgainOnlyRightAfterABadPassphrase) {
    passphrase_status(&state, STATUS_USERID_HINT, "1234ABCD Alice <a@x>");
    passphrase_status(&state, STATUS_NEED_PASSPHRASE_SYM, "3 3 2");
    EXPECT_EQ(state.passphrase_info, "3 3 2");
    ask();
    passphrase_status(&state, STATUS_BAD_PASSPHRASE, "1234ABCD");
    ask();
    ask();
    ASSERT_EQ(dialogue.descriptions.size(), 3u);
    EXPECT_EQ(dialogue.descriptions[0], "ENTER_PASSPHRASE\n1234ABCD Alice <a@x>\n3 3 2");
    EXPECT_EQ(dialogue.descriptions[1], "TRY_AGAIN\n1234ABCD Alice <a@x>\n3 3 2");
    EXPECT_EQ(dialogue.descriptions[2], "ENTER_PASSPHRASE\n1234ABCD Alice <a@x>\n3 3 2");
}

// A GET_BOOL prompt and an unknown keyword both return nullptr without calling the handler. Code 0
// with a null keyword calls it once, as a release.
TEST_F(PassphraseDialogue, OtherPromptsGetNoAnswerAndCodeZeroReleases) {
    EXPECT_EQ(passphrase_command(ctx, &state, STATUS_GET_BOOL, "passphrase.enter"), nullptr);
    EXPECT_EQ(ask("keyedit.prompt"), nullptr);
    EXPECT_EQ(passphrase_command(ctx, &state, 0, nullptr), nullptr);
    EXPECT_EQ(dialogue.releases, 1);
    EXPECT_TRUE(dialogue.descriptions.empty());
}

// For the pin prompt, the description is only the serial taken from CARDCTRL's second field, not
// the three-line form.
TEST_F(PassphraseDialogue, PinPromptPassesTheCardSerialNumber) {
    passphrase_status(&state, STATUS_CARDCTRL, "3 D2760001240102000005000012340000");
    ask("passphrase.pin.ask");
    ASSERT_EQ(dialogue.descriptions.size(), 1u);
    EXPECT_EQ(dialogue.descriptions[0], "D2760001240102000005000012340000");
}

// BAD_PASSPHRASE counts up and GOOD_PASSPHRASE resets the count to 0. A CARDCTRL line with no
// second field leaves card_serial empty.
TEST_F(PassphraseDialogue, StatusLinesKeepTheStateCurrent) {
    passphrase_status(&state, STATUS_BAD_PASSPHRASE, "X");
    passphrase_status(&state, STATUS_BAD_PASSPHRASE, "X");
    EXPECT_EQ(state.bad_passphrase, 2);
    passphrase_status(&state, STATUS_GOOD_PASSPHRASE, "");
    EXPECT_EQ(state.bad_passphrase, 0);
    passphrase_status(&state, STATUS_MISSING_PASSPHRASE, "");
    passphrase_status(&state, STATUS_RSA_OR_IDEA, "");
    EXPECT_TRUE(state.missing_passphrase);
    EXPECT_TRUE(state.idea_refused);
    passphrase_status(&state, STATUS_CARDCTRL, "3");  // too short: no serial, no crash
    EXPECT_EQ(state.card_serial, "");
}

namespace {
// The -1 starting values make an uncalled handler easy to tell apart from one called with zeros.
struct Progress {
    std::string what;
    int type = -1, calls = 0;
    long long current = -1, total = -1;
};
void record_progress(void* value, const char* what, int type, long long current, long long total) {
    auto* p = static_cast<Progress*>(value);
    p->what = what;
    p->type = type;
    p->current = current;
    p->total = total;
    p->calls++;
}
}  // namespace

// Only lines in the "?" form reach the handler. what keeps its trailing space, and the counts are
// 64-bit: 3221225472 is above the largest 32-bit signed value yet arrives unchanged.
TEST(ProgressLines, OnlyLinesWithAQuestionMarkReachTheHandler) {
    engine_ctx* ctx = nullptr;
    ctx_new(&ctx);
    Progress p;
    ctx_set_progress_handler(ctx, record_progress, &p);
    progress_status(ctx, "primegen + 0 0");
    EXPECT_EQ(p.calls, 0);
    progress_status(ctx, "file.txt ? 4096 16384");
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(p.what, "file.txt ");
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.current, 4096);
    EXPECT_EQ(p.total, 16384);
    progress_status(ctx, "big.bin ? 1610612736 3221225472");
    EXPECT_EQ(p.current, 1610612736);
    EXPECT_EQ(p.total, 3221225472);
    ctx_release(ctx);
}
