/*
 * Ties a C++ object to a modeless dialog window and routes the window's messages to the object's
 * message map. Create leaves the object in a static pointer, the dialog procedure moves it into
 * the window's own slot at the first message, and later messages find it there. A derived class
 * supplies IDD and builds ProcessWindowMessage from the macros at the end, in the order begin,
 * handlers, end. The module must be initialised before Create, because the template is loaded from
 * its resource instance.
 */
#pragma once

#include <windows.h>

#include "AppModule.h"
#include "Window.h"

namespace winkit {

// A modeless dialog built from template T::IDD, whose messages go to T::ProcessWindowMessage.
// The object is attached to its window from the dialog procedure's very first message on
// (WM_SETFONT comes before WM_INITDIALOG), through the dialog's DWLP_USER slot.
template <class T>
class DialogImpl : public Window {
public:
    virtual ~DialogImpl() = default;

    // Messages arrive while CreateDialogParamW is still running, so handlers can run before this
    // returns; they should use hwnd_, which is already set, and not the return value. Returns null
    // when the dialog cannot be created.
    HWND Create(HWND parent, LPARAM initParam = 0) {
        creating_ = this;
        HWND window = ::CreateDialogParamW(module.ResourceInstance(), MAKEINTRESOURCEW(T::IDD),
                                           parent, GetDialogProc(), initParam);
        // The first message normally clears this already. If creation fails before any message
        // comes, clearing it here keeps a later window from being attached to this object.
        creating_ = nullptr;
        return window;
    }

    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result, DWORD mapId) = 0;
    virtual DLGPROC GetDialogProc() { return &DialogImpl::DialogProc; }
    // Called last, after the window is detached, so an override may delete the object here.
    virtual void OnFinalMessage(HWND) {}

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<DialogImpl*>(::GetWindowLongPtrW(window, DWLP_USER));
        if (self == nullptr) {
            // Neither attached nor being created, for instance a message after WM_NCDESTROY has
            // cleared the slot: FALSE leaves it to the system's default handling.
            if (creating_ == nullptr) {
                return FALSE;
            }
            self = creating_;
            // Cleared before the message is handled, so a handler that creates another dialog of
            // the same class can use the pointer for itself.
            creating_ = nullptr;
            self->hwnd_ = window;
            ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        }

        LRESULT result = 0;
        BOOL handled = self->ProcessWindowMessage(window, message, wParam, lParam, result, 0);
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(window, DWLP_USER, 0);
            // From here on only locals are used besides self, and after OnFinalMessage not even
            // self, since the object may no longer exist.
            self->hwnd_ = nullptr;
            self->OnFinalMessage(window);
            return handled;
        }
        if (!handled) {
            return FALSE;
        }
        // For WM_INITDIALOG the system reads the return value itself: TRUE lets it set the default
        // focus, FALSE means the handler has set it. For the messages below, the result goes into
        // DWLP_MSGRESULT and TRUE only says "handled": a handler result of 5 is stored as 5 and
        // TRUE is returned.
        if (message == WM_INITDIALOG) {
            return static_cast<INT_PTR>(result);
        }
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }

    // Only the main thread creates dialogs, one at a time.
    static inline DialogImpl* creating_ = nullptr;
};

}  // namespace winkit

// Message map: each entry sets the handled flag before calling its handler, which may clear it.
#define WINKIT_BEGIN_MSG_MAP(cls)                                                              \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,              \
                              LRESULT& lResult, DWORD dwMsgMapID) override {                  \
        (void)hWnd;                                                                            \
        BOOL bHandled = TRUE;                                                                  \
        if (dwMsgMapID != 0) {                                                                 \
            return FALSE;                                                                      \
        }

// Entries are tried in the order written. A handler that sets bHandled to FALSE lets the message
// go on to later entries and, if none takes it, to the default handling.
#define WINKIT_MESSAGE_HANDLER(msg, handler)                                                   \
    if (uMsg == (msg)) {                                                                       \
        bHandled = TRUE;                                                                       \
        lResult = handler(uMsg, wParam, lParam, bHandled);                                     \
        if (bHandled) {                                                                        \
            return TRUE;                                                                       \
        }                                                                                      \
    }

// The low word of wParam is the control or menu id, the high word the notification code: wParam
// IDOK gives id 1 and code 0. The code is not compared, so a handler gets every notification of
// its control and must check the code if it matters.
#define WINKIT_COMMAND_ID_HANDLER(id, handler)                                                 \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                        \
        bHandled = TRUE;                                                                       \
        lResult = handler(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam),      \
                          bHandled);                                                           \
        if (bHandled) {                                                                        \
            return TRUE;                                                                       \
        }                                                                                      \
    }

// Closes the function that WINKIT_BEGIN_MSG_MAP opened, so the two must be used as a pair. The
// void casts keep a map without entries free of unused-variable warnings.
#define WINKIT_END_MSG_MAP()                                                                   \
    (void)bHandled;                                                                            \
    (void)lResult;                                                                             \
    return FALSE;                                                                              \
    }
