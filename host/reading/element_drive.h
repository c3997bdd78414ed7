// Drive values of one element, as its callbacks returned them, before any
// range is applied. Elements without callbacks leave them 0.
#pragma once

struct ElementDrive {
  double x = 0;      // moving image: x axis
  double y = 0;      // moving image: y axis
  double needle = 0; // needle
};
