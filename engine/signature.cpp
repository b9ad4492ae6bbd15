#include "signature.h"

#include <cstdlib>
#include <new>

#include "key.h"

engine_signature* signature_new() { return new (std::nothrow) engine_signature; }

void signature_ref(engine_signature* sig) {
    if (sig) sig->refs.fetch_add(1);
}

void signature_release(engine_signature* sig) {
    // Iterative, so a long list cannot exhaust the stack.
    while (sig && sig->refs.fetch_sub(1) == 1) {
        engine_signature* next = sig->next;
        key_release(sig->key);
        delete sig;
        sig = next;
    }
}

const char* signature_text_attr(const engine_signature* sig, int what) {
    if (!sig) return nullptr;
    switch (what) {
    case SIG_ATTR_KEYID:
        return sig->keyid.size() == 40 ? sig->keyid.c_str() + 24 : sig->keyid.c_str();
    case SIG_ATTR_USERID: return sig->uid.c_str();
    case SIG_ATTR_FILE: return sig->file_name.empty() ? nullptr : sig->file_name.c_str();
    case SIG_ATTR_NOTATION: return sig->notation.empty() ? nullptr : sig->notation.c_str();
    case SIG_ATTR_POLICY_URL: return sig->policy_url.empty() ? nullptr : sig->policy_url.c_str();
    case SIG_ATTR_SUBPACKET: return sig->subpacket.empty() ? nullptr : sig->subpacket.c_str();
    default: return nullptr;
    }
}

unsigned long signature_number_attr(const engine_signature* sig, int what) {
    if (!sig) return 0;
    switch (what) {
    case SIG_ATTR_KEYID: {
        const size_t n = sig->keyid.size();
        if (n != 40 && n != 16) return 0;
        return std::strtoul(sig->keyid.c_str() + n - 8, nullptr, 16);
    }
    case SIG_ATTR_ALGO: return static_cast<unsigned long>(sig->pubkey_algo);
    case SIG_ATTR_CREATED: return sig->created > 0 ? static_cast<unsigned long>(sig->created) : 0;
    case SIG_ATTR_EXPIRED: return sig->expired;
    case SIG_ATTR_EXPIRES: return sig->expires > 0 ? static_cast<unsigned long>(sig->expires) : 0;
    case SIG_ATTR_VALIDITY: return static_cast<unsigned long>(sig->trust);
    case SIG_ATTR_STATUS: return static_cast<unsigned long>(sig->status);
    case SIG_ATTR_COUNT: {
        unsigned long n = 0;
        for (const engine_signature* s = sig; s; s = s->next) ++n;
        return n;
    }
    default: return 0;
    }
}

engine_key* signature_key(const engine_signature* sig) { return sig ? sig->key : nullptr; }

engine_signature* signature_at(engine_signature* sig, int index) {
    for (int i = 0; sig && i < index; ++i) sig = sig->next;
    return index >= 0 ? sig : nullptr;
}
