// Result codes of the engine bridge. Every bridge function returns one of
// these; 0 is success and -1 means "no more".
#pragma once

enum engine_error : int {
    GPGME_EOF = -1,
    GPGME_No_Error = 0,
    GPGME_General_Error = 1,
    GPGME_Out_Of_Core = 2,
    GPGME_Invalid_Value = 3,
    GPGME_Busy = 4,
    GPGME_No_Request = 5,
    GPGME_Exec_Error = 6,
    GPGME_Too_Many_Procs = 7,
    GPGME_Pipe_Error = 8,
    GPGME_No_Recipients = 9,
    GPGME_No_Data = 10,
    GPGME_Conflict = 11,
    GPGME_Not_Implemented = 12,
    GPGME_Read_Error = 13,
    GPGME_Write_Error = 14,
    GPGME_Invalid_Type = 15,
    GPGME_Invalid_Mode = 16,
    GPGME_File_Error = 17,
    GPGME_Decryption_Failed = 18,
    GPGME_Signing_Failed = 19,
    GPGME_No_Passphrase = 20,
    GPGME_No_Seckey = 21,
    GPGME_Canceled = 22,
    GPGME_Invalid_Key = 23,
    GPGME_Invalid_Engine = 24,
    GPGME_Bad_Signature = 25,
    GPGME_Bad_Passphrase = 26,
    GPGME_No_Pubkey = 27,
    GPGME_Inv_Recipients = 28,
    GPGME_Encryption_Failed = 29,
    GPGME_Internal_GPG_Problem = 30,
    GPGME_Clip_Open = 31,
    GPGME_Clip_Empty = 32,
    GPGME_Clip_Get = 33,
    GPGME_Cipher_IDEA = 34,
    GPGME_Conf_InvOption = 35,
    GPGME_SC_Failure = 36,
    // A message decrypted without an integrity check (one that an attacker
    // may have changed unnoticed).
    GPGME_No_Integrity = 37,
    // Recipient error kinds: 100 + the reason number of an INV_RECP line.
    GPGME_RecpError_NoReason = 100,
    GPGME_RecpError_NotFound = 101,
    GPGME_RecpError_Ambigious = 102,
    GPGME_RecpError_WrongKeyUsage = 103,
    GPGME_RecpError_Revoked = 104,
    GPGME_RecpError_Expired = 105,
    GPGME_RecpError_NotSecret = 109,
    GPGME_RecpError_Untrusted = 110,
};

// English text of a code. A value outside the table is formatted into a
// per-thread buffer that stays valid until the next such call on the thread.
const char* error_text(int code);

// The symbolic name ("GPGME_Busy"), or nullptr for a value outside the table.
const char* error_name(int code);
