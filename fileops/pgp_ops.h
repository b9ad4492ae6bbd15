// The file operations of a batch: one engine operation on one source file,
// with the questions it needs and one report of its outcome. Each returns 0
// when the file was processed successfully, 1 otherwise.
#pragma once

#include <initializer_list>
#include <string>

#include "pgp_job.h"

struct engine_data;
struct engine_signature;
struct recipient_list;

// Result texts of the file operations.
enum pgp_state {
    STATE_SIGN_CANCELLED = 1,
    STATE_BAD_PASSPHRASE = 2,
    STATE_SIGN_FAILED = 3,
    STATE_SIGNED = 4,
    STATE_VERIFY_CANCELLED = 5,
    STATE_BAD_SIGNATURE = 6,
    STATE_VERIFY_FAILED = 7,
    STATE_GOOD_SIGNATURE = 8,
    STATE_ENCRYPT_FAILED = 9,
    STATE_ENCRYPT_CANCELLED = 10,
    STATE_NO_SIGNING_KEY = 11,
    STATE_ENCRYPTED = 12,
    STATE_DECRYPT_CANCELLED = 13,
    STATE_DECRYPT_FAILED = 14,
    STATE_NO_DECRYPTION_KEY = 15,
    STATE_DECRYPTED = 16,
    STATE_UNKNOWN_SIGNER = 17,
    STATE_NO_SIGNATURE = 19,
    STATE_STOPPED = 20,
};
std::string PgpStateText(pgp_state state);

int SignFile(PgpJob& job, const std::string& source);
// isDetachedKind: the file was classified as a detached signature;
// hasSignatureExtension: its name ends in ".asc" or ".sig".
int VerifyFile(PgpJob& job, const std::string& source, bool isDetachedKind, bool hasSignatureExtension);
int EncryptFile(PgpJob& job, const std::string& source, bool alsoSign);
int EncryptFileWithPassword(PgpJob& job, const std::string& source);
int DecryptFile(PgpJob& job, const std::string& source);

// path without the first of suffixes its file name ends in (any case);
// empty when it ends in none.
std::string WithoutSuffix(const std::string& path, std::initializer_list<const char*> suffixes);
// The name of a decrypted file: the source without a trailing ".gpg",
// ".pgp", ".asc" or ".sig" in any case; empty when it has none.
std::string DecryptedName(const std::string& source);

struct SignatureDescription {
    int status = 0;
    std::string statusText;
    std::string signer;  // "user id," or "未知签名用户,", then "0x" and 8 digits of the key id
};
// Signature index of the list that starts at first.
SignatureDescription DescribeSignature(engine_signature* first, int index, KeyNames& names);
// Each signature of the list as status + "," + signer, joined by
// separator; markExpired adds "," + "签名已过期." to an expired one.
std::string SignatureList(engine_signature* first, KeyNames& names, const char* separator, bool markExpired);
// Good signatures, whatever became of their key since.
bool IsGoodSignature(int status);

// A new list of the job's recipients (release it); nullptr when out of
// memory.
recipient_list* RecipientList(const PgpJob& job);
// The page's passphrase callback on the job's context; mode 1 signing, 0
// decrypting.
void InstallPagePassphrase(PgpJob& job, int mode);
// The keys a message (data, or else the file) is encrypted to, on the job's
// context: each name of the list is the algorithm byte followed by the key
// id, and job.messageRecipients gets "user id (algorithm, 0xKEYID)" for
// the password dialog. GPGME_Canceled when the job was stopped meanwhile.
engine_error ListMessageRecipients(PgpJob& job, engine_data* data, const std::string& file, recipient_list** list);
// After a decryption that failed for want of a secret key: format filled
// with the algorithm, the last 8 digits of the key id and the user id of
// that key; empty when the engine named no missing key.
std::string MissingSecretKeyText(PgpJob& job, const recipient_list* list, const std::string& format);
