/*
 * Wraps GDI+ for the window. A process-wide count of successful start-ups gates every maker.
 * Pictures are decoded from the program's own resources through a private copy in a global block.
 * Fonts are resolved per role along a fallback chain. CFaceFonts first loads the embedded font
 * files into a GDI+ private collection and into GDI, then resolves each role's family; MakeFont
 * and MakeGdiFont build fonts from that family. DrawCaptionText uses MakeFont to shrink a caption
 * until it fits.
 */
#include "ui_win/win_gdip.h"

#include <atomic>
#include <cstring>

namespace {

// Counts open sessions in the process; only successful start-ups count, so Active stays false
// after a failed one.
std::atomic<int> g_sessions{0};

std::wstring Wide(const char* ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

int RoleIndex(FontRole role) {
    return static_cast<int>(role);
}

constexpr FontRole ROLES[] = {FontRole::Title, FontRole::Caption, FontRole::ButtonFace,
                              FontRole::Dialog};

// The bytes of a resource of the program's own module, or an empty view.
std::pair<const void*, DWORD> ResourceBytes(int id, const wchar_t* type) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found)
        return {nullptr, 0};
    const DWORD size = SizeofResource(module, found);
    // A zero-size resource is treated as absent. The locked bytes stay mapped with the module, so
    // the view needs no freeing.
    HGLOBAL loaded = size ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    return bytes ? std::pair{bytes, size} : std::pair<const void*, DWORD>{nullptr, 0};
}

}  // namespace

CGdiplusSession::CGdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    // A failed start-up leaves the token 0, which Ok() reports and the destructor skips, so the
    // count is never lowered for a session that never raised it.
    if (Gdiplus::GdiplusStartup(&m_token, &input, nullptr) != Gdiplus::Ok)
        m_token = 0;
    else
        ++g_sessions;
}

CGdiplusSession::~CGdiplusSession() {
    if (m_token == 0)
        return;
    --g_sessions;
    Gdiplus::GdiplusShutdown(m_token);
}

bool CGdiplusSession::Active() {
    return g_sessions.load() > 0;
}

bool CGdiPlusBitmapResource::LoadFromResource(int id, const wchar_t* type, bool twoX) {
    // Emptied first, so a failed load never leaves the previous picture behind.
    Release();
    // A resource id must fit the 16 bits that MAKEINTRESOURCEW carries.
    if (!CGdiplusSession::Active() || id <= 0 || id > 0xFFFF)
        return false;
    // The 2x id is tried first, and Scale() is 2 only when that resource was found; otherwise the
    // 1x id is used. For example, id 5 with twoX looks for 1005, then 5.
    auto [bytes, size] = twoX ? ResourceBytes(id + PICTURE_2X_OFFSET, type)
                              : std::pair<const void*, DWORD>{nullptr, 0};
    m_nScale = bytes ? 2 : 1;
    if (!bytes)
        std::tie(bytes, size) = ResourceBytes(id, type);
    if (!bytes)
        return false;
    // The resource bytes are copied into a movable block so that the stream can be built on an
    // HGLOBAL. The block stays locked until Release.
    m_hBuffer = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!m_hBuffer)
        return false;
    void* block = GlobalLock(m_hBuffer);
    if (!block) {
        GlobalFree(m_hBuffer);
        m_hBuffer = nullptr;
        return false;
    }
    std::memcpy(block, bytes, size);
    IStream* stream = nullptr;
    // FALSE: the stream does not free the block on its final release. Release frees it after
    // deleting the bitmap.
    if (CreateStreamOnHGlobal(m_hBuffer, FALSE, &stream) != S_OK) {
        Release();
        return false;
    }
    m_pBitmap = Gdiplus::Bitmap::FromStream(stream);
    stream->Release();  // the bitmap keeps its own reference
    if (!m_pBitmap || m_pBitmap->GetLastStatus() != Gdiplus::Ok) {
        Release();
        return false;
    }
    return true;
}

void CGdiPlusBitmapResource::Release() {
    // The bitmap goes before the block it reads from.
    delete m_pBitmap;
    m_pBitmap = nullptr;
    if (m_hBuffer) {
        GlobalUnlock(m_hBuffer);
        GlobalFree(m_hBuffer);
        m_hBuffer = nullptr;
    }
    m_nScale = 1;
}

std::vector<std::wstring> FontFallbackChain(const std::wstring& wanted) {
    // The wanted family comes first and the embedded family last. A name that repeats an earlier
    // one only costs another lookup.
    return {wanted, L"Segoe UI", L"Tahoma", L"Arial", EMBEDDED_FONT_FAMILY};
}

CFaceFonts::CFaceFonts() {
    // Without a session every role stays unresolved, so MakeFont returns null for all of them.
    if (!CGdiplusSession::Active())
        return;
    // Loaded before resolving, since ResolveChain falls back to the private collection that this
    // fills.
    LoadEmbedded();
    for (FontRole role : ROLES)
        m_resolved[RoleIndex(role)] = ResolveChain(FontFallbackChain(Wide(FontFor(role).family)));
}

CFaceFonts::~CFaceFonts() {
    delete m_pPrivate;
    for (HANDLE h : m_gdiFonts)
        RemoveFontMemResourceEx(h);
}

bool CFaceFonts::LoadEmbedded() {
    m_pPrivate = new Gdiplus::PrivateFontCollection;
    bool any = false;
    // Each file goes into the GDI+ collection and, separately, into GDI. AddMemoryFont stands
    // before `|| any`, so every file is added even after one has succeeded.
    for (int id : {IDR_FONT_SANS, IDR_FONT_SANS_BOLD}) {
        const auto [bytes, size] = ResourceBytes(id, MAKEINTRESOURCEW(10));  // RT_RCDATA
        if (!bytes)
            continue;
        // GDI+ reads the font from memory that stays with the module; GDI keeps its own copy.
        any = m_pPrivate->AddMemoryFont(bytes, static_cast<INT>(size)) == Gdiplus::Ok || any;
        DWORD count = 0;
        if (HANDLE h = AddFontMemResourceEx(const_cast<void*>(bytes), size, nullptr, &count))
            m_gdiFonts.push_back(h);
    }
    // True when GDI+ took at least one file; GDI registrations do not count toward it.
    return any;
}

CFaceFonts::Resolved CFaceFonts::ResolveChain(const std::vector<std::wstring>& chain) const {
    for (const std::wstring& name : chain) {
        // A name that is not installed leaves the family in an error status or not available, and
        // the next name is tried.
        Gdiplus::FontFamily family(name.c_str());
        if (family.GetLastStatus() == Gdiplus::Ok && family.IsAvailable())
            return {name, false};
    }
    // The embedded family is looked up in the private collection only. It is marked embedded so
    // that MakeFont uses that collection too.
    if (m_pPrivate) {
        Gdiplus::FontFamily family(EMBEDDED_FONT_FAMILY, m_pPrivate);
        if (family.GetLastStatus() == Gdiplus::Ok && family.IsAvailable())
            return {EMBEDDED_FONT_FAMILY, true};
    }
    return {};
}

std::wstring CFaceFonts::Family(FontRole role) const {
    return m_resolved[RoleIndex(role)].family;
}

bool CFaceFonts::IsEmbedded(FontRole role) const {
    return m_resolved[RoleIndex(role)].embedded;
}

std::unique_ptr<Gdiplus::Font> CFaceFonts::MakeFont(FontRole role, int scale, int pixels) const {
    const Resolved& r = m_resolved[RoleIndex(role)];
    // An unresolved role or a closed session yields null rather than a font of some default
    // family.
    if (r.family.empty() || !CGdiplusSession::Active())
        return nullptr;
    // A family that GDI+ did not find is never handed to a font.
    Gdiplus::FontFamily family(r.family.c_str(), r.embedded ? m_pPrivate : nullptr);
    if (family.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    const RoleFont look = FontFor(role);
    // The size is the override or the role's size, times scale. For example, a 13 px role at scale
    // 2 gives 26 px, and pixels 10 gives 20.
    auto font = std::make_unique<Gdiplus::Font>(
        &family, static_cast<Gdiplus::REAL>((pixels ? pixels : look.pixels) * scale),
        look.bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    if (font->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    return font;
}

HFONT CFaceFonts::MakeGdiFont(FontRole role, int scale) const {
    // The caller owns the returned HFONT and deletes it.
    const RoleFont font = FontFor(role);
    const std::wstring family = Family(role);
    LOGFONTW lf{};
    lf.lfHeight = font.pixels * scale;  // positive: the cell height
    lf.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    // lf is zeroed, so copying at most LF_FACESIZE - 1 characters keeps the name terminated even
    // when it is cut.
    wcsncpy(lf.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

bool FindEncoder(const wchar_t* mime, CLSID& clsid) {
    UINT count = 0, bytes = 0;
    // bytes is the size of the whole block: the codec array followed by the strings its entries
    // point into. So the buffer is sized in bytes, not in entries.
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    std::vector<unsigned char> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (std::wcscmp(codecs[i].MimeType, mime) == 0) {
            clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

int DrawCaptionText(Gdiplus::Graphics& g, const CFaceFonts& fonts, FontRole role, int scale,
                    const std::wstring& text, const Gdiplus::RectF& layout,
                    const Gdiplus::Brush& brush) {
    // With a margin: antialiased ink reaches past the last row of a text's box.
    constexpr Gdiplus::REAL INK_MARGIN = 2;
    if (text.empty())
        return 0;
    const INT length = static_cast<INT>(text.size());
    Gdiplus::StringFormat wrapped;
    wrapped.SetHotkeyPrefix(Gdiplus::HotkeyPrefixShow);
    // A path is never broken over lines (it would break at its separators).
    const bool path = text.find_first_of(L"/\\") != std::wstring::npos;
    const int size = FontFor(role).pixels;
    // Tries each size from the role's own down to CAPTION_MIN_PIXELS, wrapped. The loop is skipped
    // for a path, or when the role's size is already below the minimum.
    for (int px = size; !path && px >= CAPTION_MIN_PIXELS; --px) {
        const std::unique_ptr<Gdiplus::Font> font = fonts.MakeFont(role, scale, px);
        if (!font)
            return 0;
        Gdiplus::RectF need;
        // Measured against a rectangle ten times taller, so the measure is not cut at the layout's
        // bottom; the fit test then compares with the real height. At scale 2 the margin is 4 px,
        // so a 40 px tall layout takes a measured height of up to 36.
        g.MeasureString(text.c_str(), length, font.get(),
                        Gdiplus::RectF(layout.X, layout.Y, layout.Width, 10 * layout.Height),
                        &wrapped, &need);
        if (need.Height + INK_MARGIN * scale <= layout.Height) {
            g.DrawString(text.c_str(), length, font.get(), layout, &wrapped, &brush);
            return px;
        }
    }
    // Fallback: the role's own size on one line, with its middle replaced by an ellipsis. The
    // return is that size even though the text did not fit wrapped.
    const std::unique_ptr<Gdiplus::Font> font = fonts.MakeFont(role, scale);
    if (!font)
        return 0;
    Gdiplus::StringFormat oneLine(Gdiplus::StringFormatFlagsNoWrap);
    oneLine.SetHotkeyPrefix(Gdiplus::HotkeyPrefixShow);
    oneLine.SetTrimming(Gdiplus::StringTrimmingEllipsisPath);
    g.DrawString(text.c_str(), length, font.get(), layout, &oneLine, &brush);
    return size;
}
