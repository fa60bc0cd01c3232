#include "firmware/image_buffers.h"

CImageBuffer g_APROMBuff;
CImageBuffer g_DecAPROMBuff;
CImageBuffer g_TempBuff;

void ReleaseFirmwareBuffers() {
    // The image only exists for a loaded file, so an empty file buffer means nothing to free.
    if (g_APROMBuff.empty())
        return;
    g_APROMBuff.Release();
    if (!g_DecAPROMBuff.empty())
        g_DecAPROMBuff.Release();
}
