// The fonts that stand for the Windows faces the templates and the About
// box name, for a front end that has no Windows fonts.
#pragma once
#include <string>
#include <vector>

// Families to ask for in place of a Windows face, best first. The face
// itself leads, so a machine that has it uses it; a face is known by its
// Japanese name or, in any case, its English one.
std::vector<std::string> FamiliesForFace(const std::string &face);
