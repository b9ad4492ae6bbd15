// The crypto suite: encryption and decryption through the bridge against
// the engine run with the same words over plain pipes.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "app_paths.h"
#include "bench.h"
#include "context.h"
#include "decrypt.h"
#include "encrypt.h"
#include "rungpg.h"
#include "util.h"

namespace {

// Owns a fresh context and a recipient list holding only bench_recipient. It is built per run, so
// every timed run pays the full setup, and the destructor releases both.
struct bridge_context {
    engine_ctx* ctx = nullptr;
    recipient_list* recipients = nullptr;
    bridge_context() {
        if (ctx_new(&ctx) || recipients_new(&recipients) || recipients_add(recipients, bench_recipient))
            throw bench_failure("out of memory");
    }
    ~bridge_context() {
        recipients_release(recipients);
        ctx_release(ctx);
    }
    // Keeps the words of the first run for the raw anchor.
    void check(engine_work& w, engine_error err) {
        // Only the first run records the runner's words. raw_run later replays them as the anchor.
        if (w.argv.empty()) w.argv = runner_argv(ctx->runner);
        if (err) throw bench_failure(std::string(w.name) + " (bridge): " + error_text(err));
        // The bridge run yields no captured output here. An empty buffer of length 0 is passed,
        // which the `any` check accepts.
        check_run(w, "bridge", ctx_exit_code(ctx), "", 0);
    }
};

void encrypt_file(engine_work& w, const std::string& file) {
    bridge_context b;
    const char* names[] = {file.c_str()};
    b.check(w, op_encrypt_files(b.ctx, b.recipients, names, 1, nullptr));
}

// A data operation from memory to memory; the output is kept.
template <typename Op>
void on_memory(engine_work& w, Op op, std::vector<char>* kept) {
    // Each call builds its own context, as encrypt_file does.
    bridge_context b;
    engine_data* in = nullptr;
    engine_data* out = nullptr;
    engine_error err = data_new_from_mem(&in, w.input.data(), w.input.size(), false);
    if (!err) err = data_new(&out);
    if (!err) err = op(b, in, out);
    // The runner may be null if an earlier step failed, so words are taken only when it exists.
    if (w.argv.empty() && b.ctx->runner) w.argv = runner_argv(b.ctx->runner);
    // Output is checked before out is released, because its buffer goes with it.
    const bool good = !err && w.output_ok(out->data, out->len);
    // Only the first good output is kept; later runs leave it alone. That is how the ciphertext
    // reaches the decryption case.
    if (good && kept && kept->empty()) kept->assign(out->data, out->data + out->len);
    // Both data objects are released before either throw, so a failed run leaves nothing behind.
    data_release(in);
    data_release(out);
    if (err) throw bench_failure(std::string(w.name) + " (bridge): " + error_text(err));
    if (!good) throw bench_failure(std::string(w.name) + " (bridge): unexpected output");
}

std::shared_ptr<engine_work> work(const char* name, std::function<bool(const char*, size_t)> ok) {
    auto w = std::make_shared<engine_work>();
    w->name = name;
    w->output_ok = std::move(ok);
    return w;
}

}  // namespace

std::vector<bench_case> crypto_suite() {
    // The recipient key must exist before any case runs, since every context adds bench_recipient.
    make_bench_recipient_key();
    const std::string folder = app_folder();
    const auto any = [](const char*, size_t) { return true; };

    const std::vector<char> kib = pseudo_random_bytes(1024);
    auto write_kib = [&](const std::string& path) {
        std::ofstream(path, std::ios::binary).write(kib.data(), static_cast<std::streamsize>(kib.size()));
    };
    const std::string one = folder + "one.bin";
    write_kib(one);
    auto file1k = work("encfile1k", any);

    std::vector<std::shared_ptr<engine_work>> batch;
    std::vector<std::string> batch_files;
    // Each of the 200 files gets its own work record. Its recorded words name its own file, so the
    // raw replay encrypts the same file.
    for (int i = 0; i < 200; ++i) {
        batch_files.push_back(folder + "batch" + std::to_string(i) + ".bin");
        write_kib(batch_files.back());
        batch.push_back(work("batch200", any));
    }

    // 64u << 20 is 67,108,864 bytes; the ciphertext must come out longer than that.
    auto enc = work("enc64m", [](const char*, size_t len) { return len > (64u << 20); });
    enc->input = pseudo_random_bytes(64u << 20);
    // The ciphertext of the first encryption feeds the decryption case.
    auto cipher = std::make_shared<std::vector<char>>();
    auto dec = work("dec64m", [](const char*, size_t len) { return len == (64u << 20); });

    const auto encrypt = [](bridge_context& b, engine_data* in, engine_data* out) {
        return op_encrypt(b.ctx, b.recipients, in, out);
    };
    const auto decrypt = [](bridge_context& b, engine_data* in, engine_data* out) {
        return op_decrypt(b.ctx, in, out);
    };
    return {
        bench_case{file1k->name, 15, [file1k, one] { encrypt_file(*file1k, one); }, [file1k] { raw_run(*file1k); }},
        bench_case{enc->name, 5, [enc, cipher, encrypt] { on_memory(*enc, encrypt, cipher.get()); },
                   [enc] { raw_run(*enc); }},
        bench_case{dec->name, 5,
                   [dec, cipher, decrypt] {
                       // The first call copies the ciphertext kept by the enc64m case. Cases run
                       // in list order, so enc64m's warm-up has already filled it.
                       if (dec->input.empty()) dec->input = *cipher;
                       on_memory(*dec, decrypt, nullptr);
                   },
                   [dec] { raw_run(*dec); }},
        bench_case{"batch200", 3,
                   [batch, batch_files] {
                       // All 200 encryptions form one timed run.
                       for (size_t i = 0; i < batch.size(); ++i) encrypt_file(*batch[i], batch_files[i]);
                   },
                   [batch] {
                       for (const auto& w : batch) raw_run(*w);
                   }},
    };
}
