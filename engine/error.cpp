/*
 * Maps bridge result codes to a symbolic name and an English text through one constant table
 * searched linearly. error_text never returns null, because codes outside the table get formatted
 * text, while error_name returns nullptr for them.
 */
#include "error.h"

#include <cstdio>

namespace {

// One row: the code, its enum spelling and its message.
struct error_entry {
    int code;
    const char* name;
    const char* text;
};

// Each code appears once, so the first match found is the only one. Codes absent from the table,
// such as 106 to 108 in the gap between the recipient error kinds, take the fallback paths below.
constexpr error_entry k_errors[] = {
    {GPGME_EOF, "GPGME_EOF", "End of file"},
    {GPGME_No_Error, "GPGME_No_Error", "No Error"},
    {GPGME_General_Error, "GPGME_General_Error", "General Error"},
    {GPGME_Out_Of_Core, "GPGME_Out_Of_Core", "Out Of Core"},
    {GPGME_Invalid_Value, "GPGME_Invalid_Value", "Invalid Value"},
    {GPGME_Busy, "GPGME_Busy", "Busy"},
    {GPGME_No_Request, "GPGME_No_Request", "No Request"},
    {GPGME_Exec_Error, "GPGME_Exec_Error", "Exec Error"},
    {GPGME_Too_Many_Procs, "GPGME_Too_Many_Procs", "Too Many Procs"},
    {GPGME_Pipe_Error, "GPGME_Pipe_Error", "Pipe Error"},
    {GPGME_No_Recipients, "GPGME_No_Recipients", "No Recipients"},
    {GPGME_No_Data, "GPGME_No_Data", "No Data"},
    {GPGME_Conflict, "GPGME_Conflict", "Conflict"},
    {GPGME_Not_Implemented, "GPGME_Not_Implemented", "Not Implemented"},
    {GPGME_Read_Error, "GPGME_Read_Error", "Read Error"},
    {GPGME_Write_Error, "GPGME_Write_Error", "Write Error"},
    {GPGME_Invalid_Type, "GPGME_Invalid_Type", "Invalid Type"},
    {GPGME_Invalid_Mode, "GPGME_Invalid_Mode", "Invalid Mode"},
    {GPGME_File_Error, "GPGME_File_Error", "File Error"},
    {GPGME_Decryption_Failed, "GPGME_Decryption_Failed", "Decryption Failed"},
    {GPGME_Signing_Failed, "GPGME_Signing_Failed", "Signing Failed"},
    {GPGME_No_Passphrase, "GPGME_No_Passphrase", "No Passphrase"},
    {GPGME_No_Seckey, "GPGME_No_Seckey", "No secret key available"},
    {GPGME_Canceled, "GPGME_Canceled", "Cancelled"},
    {GPGME_Invalid_Key, "GPGME_Invalid_Key", "Invalid Key"},
    {GPGME_Invalid_Engine, "GPGME_Invalid_Engine", "Invalid Engine"},
    {GPGME_Bad_Signature, "GPGME_Bad_Signature", "Bad Signature"},
    {GPGME_Bad_Passphrase, "GPGME_Bad_Passphrase", "Bad Passphrase"},
    {GPGME_No_Pubkey, "GPGME_No_Pubkey", "No public key available"},
    {GPGME_Inv_Recipients, "GPGME_Inv_Recipients", "Invalid Recipients"},
    {GPGME_Encryption_Failed, "GPGME_Encryption_Failed", "Encryption Failed"},
    {GPGME_Internal_GPG_Problem, "GPGME_Internal_GPG_Problem",
     "Internal GPG Problem, no more information available.\n"
     "Please run GPG on the console to check this."},
    {GPGME_Clip_Open, "GPGME_Clip_Open", "Cannot open Clipboard"},
    {GPGME_Clip_Empty, "GPGME_Clip_Empty", "Clipboard is empty"},
    {GPGME_Clip_Get, "GPGME_Clip_Get", "Cannot get Clipboard data"},
    {GPGME_Cipher_IDEA, "GPGME_Cipher_IDEA", "Protection algorithm 1 (IDEA) is not supported."},
    {GPGME_Conf_InvOption, "GPGME_Conf_InvOption", "Config file (gpg.conf) contains invalid option."},
    {GPGME_SC_Failure, "GPGME_SC_Failure", "Smartcard operation failure"},
    {GPGME_No_Integrity, "GPGME_No_Integrity", "Message was not integrity protected"},
    {GPGME_RecpError_NoReason, "GPGME_RecpError_NoReason", "No specific reason given"},
    {GPGME_RecpError_NotFound, "GPGME_RecpError_NotFound", "Not Found"},
    {GPGME_RecpError_Ambigious, "GPGME_RecpError_Ambigious", "Ambigious spec" "ification"},
    {GPGME_RecpError_WrongKeyUsage, "GPGME_RecpError_WrongKeyUsage", "Wrong key usage"},
    {GPGME_RecpError_Revoked, "GPGME_RecpError_Revoked", "Key revoked"},
    {GPGME_RecpError_Expired, "GPGME_RecpError_Expired", "Key expired"},
    {GPGME_RecpError_NotSecret, "GPGME_RecpError_NotSecret", "Not a secret key"},
    {GPGME_RecpError_Untrusted, "GPGME_RecpError_Untrusted", "Key not trusted"},
};

// Linear search that returns a pointer into the static table, valid for the whole program, or
// nullptr.
const error_entry* find_error(int code) {
    for (const auto& e : k_errors)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

const char* error_text(int code) {
    if (const error_entry* e = find_error(code)) return e->text;
    // The fallback text lives in a per-thread buffer, so threads don't overwrite each other's
    // texts, but a second unknown code on the same thread replaces the first. 48 bytes hold the
    // prefix and any int: error_text(106) gives "Unknown error ec=106".
    thread_local char buffer[48];
    std::snprintf(buffer, sizeof buffer, "Unknown error ec=%d", code);
    return buffer;
}

// Unlike error_text there is no fallback here, so callers must handle nullptr.
const char* error_name(int code) {
    const error_entry* e = find_error(code);
    return e ? e->name : nullptr;
}
