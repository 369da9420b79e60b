/*
 * Shorthands over Ui::ask: an OK box returning its answer, and a yes/no question defaulting to No
 * that is true only on Yes.
 */
#include "ui/ui.h"

namespace halvora {

Answer ui_inform(Ui& ui, const std::string& text, const std::string& caption, Icon icon,
                 const std::string& detail) {
    return ui.ask({text, caption, icon, Buttons::ok, {}, Answer::ok, detail}).answer;
}

bool ui_confirm(Ui& ui, const std::string& text, const std::string& caption, Icon icon) {
    return ui.ask({text, caption, icon, Buttons::yes_no, {}, Answer::no}).answer == Answer::yes;
}

}  // namespace halvora
