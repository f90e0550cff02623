#include "Files/Run/Run_Score.h"

void Score_Init() {}

void Score_Load() {}

void Score_Save() {}
