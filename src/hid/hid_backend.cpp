/*
 * Holds the process-wide HID backend, aborting when one is used before it is set, and builds the
 * Windows-form interface paths that every backend reports.
 */
#include "hid/hid_backend.h"

#include <cstdio>
#include <cstdlib>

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

void SetHidBackend(IHidBackend* backend) {
    g_backend = backend;
}
bool HasHidBackend() {
    return g_backend != nullptr;
}

std::string ComposeInterfacePath(UsbIds ids, int interfaceNumber, std::string_view name) {
    char head[48];
    // The longest head, with a ten-digit interface number, is 36 characters and fits 48 bytes;
    // e.g. ids 6C20/1A01 with interface 1 give HID#VID_6C20&PID_1A01&MI_01#.
    if (interfaceNumber >= 0) {
        std::snprintf(head, sizeof head, "HID#VID_%04X&PID_%04X&MI_%02d#", ids.vid, ids.pid,
                      interfaceNumber);
    } else {
        std::snprintf(head, sizeof head, "HID#VID_%04X&PID_%04X#", ids.vid, ids.pid);
    }
    std::string path = head;
    path += name;
    return path;
}
