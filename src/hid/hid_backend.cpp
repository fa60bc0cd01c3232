#include "hid/hid_backend.h"

#include <cstdlib>
#include <cstdio>

namespace {
IHidBackend* g_backend = nullptr;
}

IHidBackend& HidBackend() {
    if (!g_backend) {
        std::fprintf(stderr, "internal error: no HID backend selected\n");
        std::abort();
    }
    return *g_backend;
}

void SetHidBackend(IHidBackend* backend) { g_backend = backend; }
bool HasHidBackend() { return g_backend != nullptr; }
