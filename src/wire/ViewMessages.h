#pragma once
// The view messages, numbered as the test program and the program's own threads know them
// (WM_USER = 0x400). 206 to 209 also come from the test program, through the local socket.
constexpr unsigned kWmUser = 0x400;
constexpr unsigned WM_SHOW_DEVICE_LIST = kWmUser + 201;  // 0x4C9
constexpr unsigned WM_SHOW_CARD_LIST = kWmUser + 202;
constexpr unsigned WM_SHOW_TESTER_INFO = kWmUser + 203;
constexpr unsigned WM_REFRESH_DEVICE_LIST = kWmUser + 204;   // 0x4CC
constexpr unsigned WM_SHOW_PENDING_MESSAGE = kWmUser + 205;  // 0x4CD
constexpr unsigned WM_CHECK_TESTER_SUBNET = kWmUser + 206;   // 0x4CE, from the test program
constexpr unsigned WM_TESTER_IN_USE = kWmUser + 207;
constexpr unsigned WM_TESTER_IDLE = kWmUser + 208;
constexpr unsigned WM_SET_CONNECT_ADDRESS = kWmUser + 209;  // 0x4D1
