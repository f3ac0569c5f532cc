// Defines one function that takes no arguments and does nothing.
void tk_placeholder_unit() {}
