#include "key.h"

#include <new>

#include "context.h"
#include "debug.h"

engine_key* key_new() { return new (std::nothrow) engine_key; }

void key_ref(engine_key* key) {
    if (!key) {
        debug_assert_failed(__FILE__, __LINE__, "key");
        return;
    }
    key->refs.fetch_add(1);
}

void key_unref(engine_key* key) {
    if (!key) return;
    if (key->refs.fetch_sub(1) == 1) delete key;
}
