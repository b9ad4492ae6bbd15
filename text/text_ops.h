// The text page's OpenPGP operations on a pane's text or on the clipboard.
#pragma once

#include <string>

#include "pgp_job.h"

// Kinds of a text by its armor headers.
enum text_kind { TEXT_ENCRYPTED = 1, TEXT_SIGNED = 2, TEXT_DETACHED = 3, TEXT_KEYS = 4, TEXT_UNKNOWN = 5, TEXT_UNREADABLE = -1 };
int ClassifyText(const std::string& text);

// Results of the wrappers.
enum text_result { TEXT_OK = 0, TEXT_FAILED = 1, TEXT_CLIPBOARD_EMPTY = 2, TEXT_BAD_PASSPHRASE = 3, TEXT_NO_RECIPIENT = 4 };

// Pane forms: input is the pane's text (bytes as the engine gets them); output receives the result and is left
// untouched unless the result is TEXT_OK. Messages go through job.prompter.
int SignText(PgpJob& job, const std::string& input, std::string& output);            // job.sigType: 0 signed message, 2 clear text
int SignEncryptText(PgpJob& job, const std::string& input, std::string& output);
int EncryptText(PgpJob& job, const std::string& input, std::string& output);
int EncryptTextWithPassword(PgpJob& job, const std::string& input, std::string& output);
int VerifyText(PgpJob& job, const std::string& input, std::string& output);          // output: the signed text
int DecryptText(PgpJob& job, const std::string& input, std::string& output);
// Clipboard forms: run on read, the clipboard's text as the caller read it, and, only on TEXT_OK, replace the
// clipboard with the result, also handed back in written. The clipboard and written are left exactly as they were on
// any other result. Verifying leaves the clipboard alone: VerifyText serves both.
int SignClipboard(PgpJob& job, const std::string& read, std::string& written);     // clear-text signature
int SignEncryptClipboard(PgpJob& job, const std::string& read, std::string& written);
int EncryptClipboard(PgpJob& job, const std::string& read, std::string& written);
int EncryptClipboardWithPassword(PgpJob& job, const std::string& read, std::string& written);
int DecryptClipboard(PgpJob& job, const std::string& read, std::string& written);
