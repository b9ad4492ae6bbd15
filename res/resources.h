// The program's icons and pictures (":/icons/...", ":/pictures/...").
#pragma once

// Registers the compiled-in resources; safe to call more than once.
void InitResources();
