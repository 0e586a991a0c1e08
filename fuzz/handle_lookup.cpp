/*
 * handle_lookup.cpp --
 *
 *	Fuzz target for lookup_handle: the first eight bytes choose which of
 *	the 50 slots are open, the rest is the handle text. The answer must
 *	be the one the handle rule gives: the exact prefix, at least one
 *	digit, the whole digit run as the index (below 50), an open slot.
 */

#include "kestrin.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>

static int
reference(const std::string &text)
{
    const std::string prefix = "kestrin";
    if (text.size() <= prefix.size() || text.compare(0, 7, prefix) != 0) {
        return -1;
    }
    size_t i = prefix.size();
    if (text[i] < '0' || text[i] > '9') {
        return -1;
    }
    long long index = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        if (index < MAX_CONNECTIONS) {
            index = index * 10 + (text[i] - '0');
        }
    }
    if (index >= MAX_CONNECTIONS || conn_slots[index].in_use == 0) {
        return -1;
    }
    return static_cast<int>(index);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t open = 0;
    size_t mask_bytes = size < 8 ? size : 8;
    std::memcpy(&open, data, mask_bytes);
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        conn_slots[i].in_use = (open >> i) & 1;
    }
    std::string text(reinterpret_cast<const char *>(data) + mask_bytes,
            size - mask_bytes);
    text = text.c_str();
    FUZZ_CHECK(lookup_handle(text.c_str()) == reference(text));
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        conn_slots[i].in_use = 0;
    }
    return 0;
}
