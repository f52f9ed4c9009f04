// The highlight curve of the defocus engine: before the convolution it
// pushes everything but the highlights towards black, afterwards its exact
// inverse brings them back. Amounts up to 1.001 switch it off.
#pragma once

float emphasise_highlight(float x, float amount);
float unemphasise_highlight(float y, float amount);
double emphasise_highlight(double x, double amount);
double unemphasise_highlight(double y, double amount);
