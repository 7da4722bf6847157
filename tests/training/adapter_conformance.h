#pragma once

// The game adapter's conformance suite runs against the adapter linked into the test program;
// each edition supplies its fixture: guest memory laid out as its game has it in a fight.

// Commits and fills the edition's guest memory for a fight in progress.
void PrepareAdapterFixture();
// Puts the edition's game back at its menus.
void ReturnFixtureToMenu();
