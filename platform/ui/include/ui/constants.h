// Numbers the dialogs of the system share with the toolkit: command ids,
// notification codes, message-box and file-dialog flags, key codes.
#pragma once

#include "win/types.h"

namespace ui {

using win::UINT;

// Command ids of the standard buttons (and message-box answers).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDHELP = 9;
// The Apply button of a property sheet.
inline constexpr int ID_APPLY_NOW = 0x3021;

// WM_COMMAND notification codes (high word of wParam).
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_EDITCHANGE = 5;

// Check states.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

// Message box: buttons, icons and default button.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_OKCANCEL = 0x0001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
inline constexpr UINT MB_YESNOCANCEL = 0x0003;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_RETRYCANCEL = 0x0005;
inline constexpr UINT MB_TYPEMASK = 0x000F;
inline constexpr UINT MB_ICONERROR = 0x0010;
inline constexpr UINT MB_ICONHAND = MB_ICONERROR;
inline constexpr UINT MB_ICONSTOP = MB_ICONERROR;
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONWARNING = 0x0030;
inline constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
inline constexpr UINT MB_ICONINFORMATION = 0x0040;
inline constexpr UINT MB_ICONMASK = 0x00F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x0000;
inline constexpr UINT MB_DEFBUTTON2 = 0x0100;
inline constexpr UINT MB_DEFBUTTON3 = 0x0200;
inline constexpr UINT MB_DEFMASK = 0x0F00;

// File dialogs.
inline constexpr win::DWORD OFN_READONLY = 0x00000001;
inline constexpr win::DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr win::DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr win::DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr win::DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr win::DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr win::DWORD OFN_EXPLORER = 0x00080000;

// Virtual keys the dialogs look at.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_DELETE = 0x2E;
// 'A'..'Z' and '0'..'9' are their own codes.

// System-menu commands.
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;
inline constexpr UINT SC_KEYMENU = 0xF100;
inline constexpr UINT SC_MOUSEMENU = 0xF090;

}  // namespace ui
