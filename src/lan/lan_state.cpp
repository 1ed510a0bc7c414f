#include "lan/lan_state.hpp"
