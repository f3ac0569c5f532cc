/* The interface headers must compile as plain C11. */
#include <pluginapi/PluginAPI.h>

/* Checks a struct size and the character-code packing while compiling as C, and gives the C++
   tests a function that uses the host records from C. */
_Static_assert(sizeof(ColorServicesInfo) == 56, "colour-services request is 56 bytes");
_Static_assert(PIFourCC('8', 'B', 'I', 'M') == 0x3842494d, "first character in the high byte");

int pluginapi_c11_probe(void);
int pluginapi_c11_probe(void) {
    FilterRecord r = {0};
    PickerRecord p = {0};
    AboutRecord a = {0};
    PSActionsPlugInMessage m = {0};
    return (int)(sizeof r + sizeof p + sizeof a + sizeof m) > 0;
}
