#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "context.h"
#include "engine_run.h"
#include "key.h"
#include "memory_clipboard.h"
#include "sign.h"
#include "test_support.h"
#include "textops.h"
#include "util.h"

using testsupport::TestAppDir;

TEST(TextWrap, LongLinesBreakAtTheirLastBlankAndLinesEndInCrLf) {
    struct Case {
        std::string in;
        int wrap;
        std::string out;
    } cases[] = {
        {"short", 10, "short"},
        {"one two three four", 10, "one two\r\nthree four"},
        {"aaaaaaaaaaaaaaaa bb", 5, "aaaaaaaaaaaaaaaa\r\nbb"},  // no blank to break at: kept
        {"line\nnext", 80, "line\r\nnext"},
        {"keep\r\nme", 80, "keep\r\nme"},
        {"x y z", 0, "x y z"},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_text(c.in, c.wrap), c.out) << c.in;
}

namespace {

std::string take(char* text, size_t length) {
    std::string s = text ? std::string(text, length) : std::string();
    std::free(text);
    return s;
}

class TextOps : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_new(&ctx);
        engine_key* alice = testsupport::listed_key("alice@example.org", 1);
        ASSERT_NE(alice, nullptr);
        signers_add(ctx, alice);
        key_release(alice);
        ctx_set_passphrase(ctx, "alice-pass");
        recipients_new(&bob);
        recipients_add(bob, "bob@example.org");
    }
    void TearDown() override {
        ctx_release(ctx);
        recipients_release(bob);
    }
    TestAppDir app;
    testsupport::MemoryClipboard clip;
    engine_ctx* ctx = nullptr;
    recipient_list* bob = nullptr;
};

}  // namespace

TEST_F(TextOps, ClearSignedTextIsWrappedTaggedAndVerifies) {
    char* out = nullptr;
    size_t length = 0;
    const std::string text = "a long line of words that must wrap";
    ASSERT_EQ(sign_text(ctx, SIGN_CLEAR, "ignored", 12, text.data(), text.size(), &out, &length), GPGME_No_Error);
    const std::string signed_text = take(out, length);
    EXPECT_NE(signed_text.find("a long line\r\nof words"), std::string::npos);
    EXPECT_NE(signed_text.find("Version: GnuPG v1 - Hushmere"), std::string::npos);
    engine_signature* sigs = nullptr;
    ASSERT_EQ(verify_text(nullptr, &sigs, signed_text.data(), signed_text.size()), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
    signature_release(sigs);
}

TEST_F(TextOps, EncryptAndDecryptTextsAndTheClipboard) {
    engine_ctx* enc = nullptr;
    char* out = nullptr;
    size_t length = 0;
    ASSERT_EQ(encrypt_text(bob, TEXT_ALWAYS_TRUST, &enc, "secret text", 11, &out, &length), GPGME_No_Error);
    ctx_release(enc);
    const std::string armored = take(out, length);
    EXPECT_EQ(armored.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    engine_ctx* dec = nullptr;
    ctx_new(&dec);
    ASSERT_EQ(decrypt_text(dec, armored.data(), armored.size(), &out, &length), GPGME_No_Error);
    EXPECT_EQ(take(out, length), "secret text");

    clip.text = "clipboard secret";
    ASSERT_EQ(encrypt_clipboard(bob, TEXT_TEMPFILES, &enc), GPGME_No_Error);
    ctx_release(enc);
    EXPECT_NE(clip.text.find("Version: GnuPG v1 - Hushmere"), std::string::npos);
    ASSERT_EQ(decrypt_clipboard(dec), GPGME_No_Error);
    EXPECT_EQ(clip.text, "clipboard secret");
    ctx_release(dec);

    clip.text.clear();
    EXPECT_EQ(encrypt_clipboard(bob, 0, &enc), GPGME_No_Data);
    ctx_release(enc);
}

namespace {

// The application's clipboard in miniature: the port may be called on any
// thread; a call from elsewhere is handed to the GUI thread and waited for
// (a blocking queued call), a call on the GUI thread runs at once.
class GuiThreadClipboard : public clipboard_port {
public:
    GuiThreadClipboard() : gui_([this] { serve(); }) {}
    ~GuiThreadClipboard() override {
        run_on_gui([this] { stopping_ = true; });
        gui_.join();
    }
    engine_error read_text(std::string& out) override {
        engine_error err = GPGME_No_Error;
        on_gui([&] {
            err = inner_.read_text(out);
            ++gui_calls_;
        });
        return err;
    }
    engine_error write_text(const std::string& t) override {
        engine_error err = GPGME_No_Error;
        on_gui([&] {
            err = inner_.write_text(t);
            ++gui_calls_;
        });
        return err;
    }
    // Runs f on the GUI thread and waits for it.
    void run_on_gui(std::function<void()> f) {
        std::packaged_task<void()> task(std::move(f));
        auto done = task.get_future();
        {
            std::lock_guard<std::mutex> l(lock_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.wait();
    }
    testsupport::MemoryClipboard inner_;
    int gui_calls_ = 0;  // touched on the GUI thread only

private:
    void on_gui(const std::function<void()>& f) {
        if (std::this_thread::get_id() == gui_.get_id())
            f();  // already there: a queued call would wait for itself
        else
            run_on_gui(f);
    }
    void serve() {
        while (!stopping_) {
            std::unique_lock<std::mutex> l(lock_);
            wake_.wait(l, [this] { return !tasks_.empty(); });
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            l.unlock();
            task();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread gui_;
};

}  // namespace

TEST_F(TextOps, ClipboardPortServesWorkerThreadsAndTheGuiThread) {
    GuiThreadClipboard gui;
    clipboard_set_port(&gui);
    gui.run_on_gui([&] { gui.inner_.text = "from a worker"; });
    engine_error err = GPGME_General_Error;
    std::thread worker([&] {
        engine_ctx* enc = nullptr;
        err = encrypt_clipboard(bob, TEXT_ALWAYS_TRUST, &enc);
        ctx_release(enc);
    });
    worker.join();
    EXPECT_EQ(err, GPGME_No_Error);

    // The text page runs its operations on the GUI thread itself.
    std::string text;
    int calls = 0;
    gui.run_on_gui([&] {
        engine_ctx* dec = nullptr;
        ctx_new(&dec);
        err = decrypt_clipboard(dec);
        ctx_release(dec);
        text = gui.inner_.text;
        calls = gui.gui_calls_;
    });
    EXPECT_EQ(err, GPGME_No_Error);
    EXPECT_EQ(text, "from a worker");
    EXPECT_EQ(calls, 4);  // each operation read and wrote through the GUI thread
    clipboard_set_port(&clip);
}

TEST_F(TextOps, SignEncryptSymmetricAndDetachedClipboardSignatures) {
    char* out = nullptr;
    size_t length = 0;
    ASSERT_EQ(sign_encrypt_text(ctx, bob, "ignored", TEXT_ALWAYS_TRUST, "both", 4, &out, &length), GPGME_No_Error);
    EXPECT_EQ(take(out, length).rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);

    engine_ctx* sym = nullptr;
    ctx_new(&sym);
    ctx_set_passphrase(sym, "text-pass");
    ASSERT_EQ(symmetric_text(sym, "sym", 3, &out, &length), GPGME_No_Error);
    const std::string message = take(out, length);
    ASSERT_EQ(decrypt_text(sym, message.data(), message.size(), &out, &length), GPGME_No_Error);
    EXPECT_EQ(take(out, length), "sym");
    ctx_release(sym);

    const std::string data = "signed elsewhere";
    ASSERT_EQ(sign_text(ctx, SIGN_DETACH, "ignored", 0, data.data(), data.size(), &out, &length), GPGME_No_Error);
    clip.text = take(out, length);
    engine_signature* sigs = nullptr;
    // The signature covers the text with its appended carriage return.
    const std::string signed_text = data + "\r";
    ASSERT_EQ(verify_detached_text(nullptr, &sigs, signed_text.data(), signed_text.size()), GPGME_No_Error);
    ASSERT_NE(sigs, nullptr);
    EXPECT_EQ(sigs->status, SIG_STATUS_GOOD);
    signature_release(sigs);
    // A detached signature alone verifies nothing, which is no success.
    EXPECT_EQ(verify_clipboard(nullptr, &sigs), GPGME_No_Data);
    EXPECT_EQ(sigs, nullptr);
}
