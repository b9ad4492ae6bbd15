#include "text_ops.h"

#include "util.h"

int ClassifyText(const std::string& text) {
    int flags = 0;
    if (armor_kinds(text.c_str(), &flags)) return TEXT_UNREADABLE;
    const bool signedMessage = flags & ARMOR_SIGNED_MESSAGE;
    if ((flags & ARMOR_MESSAGE) && !signedMessage) return TEXT_ENCRYPTED;
    if (flags & ARMOR_SIGNATURE) return signedMessage ? TEXT_SIGNED : TEXT_DETACHED;
    if (!signedMessage) return (flags & (ARMOR_PUBLIC_KEY | ARMOR_SECRET_KEY)) ? TEXT_KEYS : TEXT_UNKNOWN;
    return TEXT_SIGNED;
}
