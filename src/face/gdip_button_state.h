// The image button's hover and press states without painting. CGdipButton wraps it;
// tests drive it directly. Window thread only.
#pragma once

enum class ButtonLook { Normal, Hot, Pressed };

class CGdipButtonState {
public:
    // The pointer moved over the button. Returns true when this asks for leave and hover
    // reports (only while none are pending); requestGranted tells whether the platform took
    // the request, and becomes the tracking flag.
    bool OnMouseMove(bool requestGranted = true) {
        if (m_bTracking)
            return false;
        m_bTracking = requestGranted;
        return true;
    }
    // The pointer rested over the button: hover look from the next paint.
    void OnMouseHover() { m_bHot = true; }
    // The pointer left: tracking ends, normal look from the next paint.
    void OnMouseLeave() {
        m_bTracking = false;
        m_bHot = false;
    }
    // The face images are rendered once, before the first paint, when there is a picture.
    bool NeedsPrepare(int imageId) const { return !m_bPrepared && imageId != 0; }
    void MarkPrepared() { m_bPrepared = true; }

    // The look of one paint: pressed while the button is held down, else hover, else normal.
    ButtonLook ChooseLook(bool selected) {
        m_current = selected ? ButtonLook::Pressed : m_bHot ? ButtonLook::Hot : ButtonLook::Normal;
        return m_current;
    }

    bool IsHot() const { return m_bHot; }
    bool IsTracking() const { return m_bTracking; }
    bool IsPrepared() const { return m_bPrepared; }
    ButtonLook CurrentLook() const { return m_current; }

private:
    bool m_bHot = false;
    bool m_bTracking = false;
    bool m_bPrepared = false;
    ButtonLook m_current = ButtonLook::Normal;
};
