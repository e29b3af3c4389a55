#pragma once
// Connects the main window's "Packet View" (ActionPacketView) and "Packet Monitor"
// (ActionPacketMonitor) actions to their child windows.
void RegisterPacketActions();
