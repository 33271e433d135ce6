// GetSystemMetrics: sizes the desktop fixes for every program.
#pragma once

constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;

int GetSystemMetrics(int index);
