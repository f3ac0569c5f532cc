// The picker window "tabloraWindow", built in code.
//
// Top down, in the order a designer reads it: the two colours with their RGB and CMYK
// fields and the nearest swatch of list 1; the colour wheel with its brightness bar, the
// harmony sets and the tone wheel or gradient; the two swatch lists side by side, each with
// its name, commands and search; then undo, the undo panel, page setup, Cancel and OK.
#include "SwatchList.h"
#include "TabloraControler.h"

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Menu.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The width is what the two lists need: 10 + 575 + 10 + 575 + 10 = 1180. The height ends 8 below
// the bottom row, which runs from 780 to 814.
constexpr double kWindowWidth = 1180;
constexpr double kWindowHeight = 822;
// On a smaller screen the two lists give way (down to kListLeast rows of room each) and the
// bottom row rises with the window's foot.
constexpr double kListHeight = 248, kListLeast = 120;
// 822 - (248 - 120) = 694: the only height given up is the lists' own.
constexpr double kWindowLeastHeight = kWindowHeight - (kListHeight - kListLeast);
constexpr double kListWidth = 575;

tk::TextField* addLabel(tk::View* parent, const tk::Rect& r, const std::string& text) {
    return parent->addSubview(tk::TextField::label(r, text));
}

// A titled group: a bold label and a flipped box under it, which gives way by `givesWay` on a
// small screen.
tk::View* addGroup(tk::View* content, const std::string& title, const tk::Rect& r, unsigned givesWay = tk::NotSizable) {
    auto* label = addLabel(content, tk::Rect{r.origin.x, r.origin.y, r.size.width, 16}, title);
    label->setBoldFont(true);
    // The title line and its gap take 18 off the group's height, and children are placed from the
    // box's own top. A list group of 354 leaves 336, which is the 88 above the list plus the
    // list's 248.
    auto* box = content->add<tk::View>(tk::Rect{r.origin.x, r.origin.y + 18, r.size.width, r.size.height - 18});
    box->setFlipped(true);
    box->setGiveWayMask(givesWay);
    return box;
}

// The closure takes no argument, so the wrapper drops the control it is handed. No outlet name is
// set; a caller that needs one sets it on the returned pointer.
tk::Button* addButton(tk::View* parent, const tk::Rect& r, const std::string& title, const std::string& action,
                      std::function<void()> run) {
    auto* b = parent->add<tk::Button>(r, title);
    b->setAction(action, [run = std::move(run)](tk::Control&) { run(); });
    return b;
}

// A typed component: every keystroke tells the controller; a number outside 0..hi is shown
// held to the range once editing ends (the controller has used it held all along).
tk::TextField* addNumberField(tk::View* parent, const tk::Rect& r, const std::string& outlet, double hi,
                              std::function<void()> changed) {
    auto* f = parent->add<tk::TextField>(r, "0");
    f->setOutlet(outlet);
    f->setAlignment(tk::TextAlignment::Right);
    if (changed) f->onTextChange = [changed = std::move(changed)](tk::TextField&) { changed(); };
    f->onEndEditing = [hi](tk::TextField& field) {
        const double v = field.doubleValue();
        // The finite test comes first because std::clamp would hand a NaN back, and casting that
        // to long is undefined. With hi at 255, 300 becomes 255, -4 becomes 0 and infinity becomes
        // 0.
        const double held = std::isfinite(v) ? std::clamp(v, 0.0, hi) : 0.0;
        // A value in range keeps its text, so 12.5 stays as typed. NaN compares unequal to
        // everything, so it is rewritten as 0.
        if (held != v) field.setStringValue(std::to_string(static_cast<long>(held)));
    };
    return f;
}

// The counterpart of addNumberField for values that are only shown: the same outlet and alignment,
// but no callbacks.
tk::TextField* addValueLabel(tk::View* parent, const tk::Rect& r, const std::string& outlet) {
    auto* f = addLabel(parent, r, "");
    f->setOutlet(outlet);
    f->setAlignment(tk::TextAlignment::Right);
    return f;
}

tk::ColorWell* addWell(tk::View* parent, const tk::Rect& r, const std::string& outlet) {
    auto* w = parent->add<tk::ColorWell>(r);
    w->setOutlet(outlet);
    return w;
}

}  // namespace

bool TabloraControler::loadWindow() {
    // A second call leaves the built window alone; building again would replace the control
    // pointers the controller holds.
    if (tabloraWindow) return true;
    tk::loadApplication();
    return tk::loadLayout(kTabloraWindowName, [this] {
        auto window = std::make_shared<tk::Window>(kTabloraWindowName, tk::Rect{6, 40, kWindowWidth, kWindowHeight});
        window->setTitle("Tablora");
        tk::View* content = window->contentView();
        content->setFlipped(true);

        // ---- the two colours and the nearest swatch
        auto colourFields = [&](tk::View* box, const char* prefix, std::function<void()> rgb, std::function<void()> cmyk,
                                tk::TextField** fields) {
            // Outlet names are the prefix plus the letter, such as firstR or nearB. The controls
            // come back through fields in the fixed order R, G, B, C, M, Y, K, which the
            // assignments after each call rely on.
            const char* rgbNames[] = {"R", "G", "B"};
            for (int i = 0; i < 3; ++i) {
                addLabel(box, tk::Rect{78.0 + 60 * i, 3, 14, 18}, rgbNames[i]);
                // An empty callback selects the plain label. It is 18 high at y 2 and the field 22
                // high at y 0, so both centre on y 11 and the three groups line up.
                fields[i] = rgb ? addNumberField(box, tk::Rect{92.0 + 60 * i, 0, 42, 22}, std::string(prefix) + rgbNames[i], 255, rgb)
                                : addValueLabel(box, tk::Rect{92.0 + 60 * i, 2, 42, 18}, std::string(prefix) + rgbNames[i]);
            }
            const char* inkNames[] = {"C", "M", "Y", "K"};
            for (int i = 0; i < 4; ++i) {
                addLabel(box, tk::Rect{78.0 + 60 * i, 31, 14, 18}, inkNames[i]);
                fields[3 + i] = cmyk ? addNumberField(box, tk::Rect{92.0 + 60 * i, 28, 42, 22}, std::string(prefix) + inkNames[i], 100, cmyk)
                                     : addValueLabel(box, tk::Rect{92.0 + 60 * i, 30, 42, 18}, std::string(prefix) + inkNames[i]);
            }
        };
        // One scratch array serves all three groups, so its seven pointers must be copied to the
        // members before the next colourFields call overwrites them.
        tk::TextField* f[7];
        tk::View* first = addGroup(content, "First colour", tk::Rect{10, 8, 330, 104});
        origFirstColor = first->add<myWell>(tk::Rect{0, 0, 70, 78});
        origFirstColor->setOutlet("origFirstColor");
        origFirstColor->setColor(firstColor);
        // The three RGB fields share one callback and the four ink fields another, so a handler is
        // not told which component was typed.
        colourFields(first, "first", [this] { rgb1Changed(); }, [this] { cmyk1Changed(); }, f);
        firstR = f[0], firstG = f[1], firstB = f[2], firstC = f[3], firstM = f[4], firstY = f[5], firstK = f[6];
        colorName = first->add<tk::TextField>(tk::Rect{78, 56, 240, 22});
        colorName->setOutlet("colorName");
        colorName->setPlaceholder("Colour name");

        tk::View* second = addGroup(content, "Second colour", tk::Rect{360, 8, 330, 104});
        origSecondColor = second->add<myWell>(tk::Rect{0, 0, 70, 78});
        origSecondColor->setOutlet("origSecondColor");
        colourFields(second, "second", [this] { rgb2Changed(); }, [this] { cmyk2Changed(); }, f);
        secondR = f[0], secondG = f[1], secondB = f[2], secondC = f[3], secondM = f[4], secondY = f[5], secondK = f[6];

        tk::View* near = addGroup(content, "Nearest in list 1", tk::Rect{710, 8, 330, 104});
        nearColor = addWell(near, tk::Rect{0, 0, 70, 78}, "nearColor");
        // This well shows a result worked out from list 1; a dropped colour would no longer be the
        // nearest swatch.
        nearColor->setAcceptsColorDrops(false);
        colourFields(near, "near", {}, {}, f);
        nearR = f[0], nearG = f[1], nearB = f[2], nearC = f[3], nearM = f[4], nearY = f[5], nearK = f[6];
        nearName = addLabel(near, tk::Rect{78, 58, 150, 18}, "");
        nearName->setOutlet("nearName");
        nearName->setTruncation(tk::Truncation::Tail);
        baterieSwatch = near->add<tk::LevelIndicator>(tk::Rect{232, 58, 90, 18}, 0, 10);
        baterieSwatch->setOutlet("baterieSwatch");
        baterieSwatch->setStyle(tk::LevelStyle::Continuous);

        // ---- colour wheel, brightness, harmonies, tone wheel or gradient
        chromaView = content->addSubview(makeChromaView(tk::Rect{10, 124, 280, 280}));
        chromaView->setOutlet("chromaView");
        lumiView = content->addSubview(makeLumiView(tk::Rect{298, 124, 26, 280}));
        lumiView->setOutlet("lumiView");

        tk::View* harmony = addGroup(content, "Harmonies", tk::Rect{340, 120, 400, 288});
        // Holds the addresses of controller members, because the buttons and wells do not exist
        // yet; the loop below creates them and stores them through these pointers.
        struct Row {
            const char* title;
            tk::Button** button;
            tk::ColorWell** orig;
            const char* origOutlet;
            std::vector<std::pair<tk::ColorWell**, const char*>> wells;
        };
        const Row rows[] = {
            {"Complement", &complementButton, &origComplement, "origComplement", {{&complementColor, "complementColor"}}},
            {"Triad 120°", &harmoniquesButton, &origHarmony, "origHarmony",
             {{&equi1Color, "equi1Color"}, {&equi2Color, "equi2Color"}}},
            {"Split", &triComplementButton, &origTrichrome, "origTrichrome",
             {{&triHarmoni1Color, "triHarmoni1Color"}, {&triHarmoni2Color, "triHarmoni2Color"}}},
            {"Tetrad", &quadriButton, &origQuadrichrome, "origQuadrichrome",
             {{&quadri1Color, "quadri1Color"}, {&quadri2Color, "quadri2Color"}, {&quadri3Color, "quadri3Color"}}},
        };
        // Must stay in the order of rows: index i pairs a button with its outlet name, so a row
        // moved in one table has to be moved in the other.
        const char* modeOutlets[] = {"complementOn", "harmoniquesOn", "triComplementOn", "quadriOn"};
        for (int i = 0; i < 4; ++i) {
            // Rows lie 66 apart, at y 4, 70, 136 and 202; the last well ends at 246, inside the
            // 270-high box.
            const double y = 4 + 66.0 * i;
            *rows[i].button = harmony->add<tk::Button>(tk::Rect{0, y + 8, 110, 28}, rows[i].title, tk::ButtonType::Toggle);
            (*rows[i].button)->setOutlet(modeOutlets[i]);
            *rows[i].orig = addWell(harmony, tk::Rect{120, y, 56, 44}, rows[i].origOutlet);
            // Wells are 56 wide with a gap of 8. The tetrad's three start at 196, 260 and 324, so
            // the last ends at 380 of the box's 400.
            double x = 196;
            for (const auto& [well, outlet] : rows[i].wells) {
                *well = addWell(harmony, tk::Rect{x, y, 56, 44}, outlet);
                x += 64;
            }
        }

        // The gradient and the tone wheel get the same frame, so they overlap fully unless one of
        // them is hidden.
        myDegrade = content->addSubview(makeDegradeView(tk::Rect{752, 124, 280, 280}));
        myDegrade->setOutlet("myDegrade");
        myToneView = content->addSubview(makeToneView(tk::Rect{752, 124, 280, 280}));
        myToneView->setOutlet("myToneView");
        // The two switches get no action here, nor do the slider and the harmony buttons;
        // wireColorControls sees to that once all of them exist.
        toneOrDegrade = content->add<tk::Button>(tk::Rect{1044, 124, 130, 22}, "Tone wheel", tk::ButtonType::CheckBox);
        toneOrDegrade->setOutlet("toneOrDegrade");
        absOrRel = content->add<tk::Button>(tk::Rect{1044, 152, 130, 22}, "Absolute", tk::ButtonType::CheckBox);
        absOrRel->setOutlet("absOrRel");
        toneLabel = addLabel(content, tk::Rect{1044, 182, 130, 18}, "Tone");
        toneSlider = content->add<tk::Slider>(tk::Rect{1044, 202, 126, 22}, 0, 100, 50);
        toneSlider->setOutlet("toneSlider");

        // ---- the two lists
        for (int list = 1; list <= 2; ++list) {
            const std::string n = std::to_string(list);
            const double x = list == 1 ? 10 : 20 + kListWidth;
            // The box and the scroll view inside it both take HeightSizable, since the list can
            // give way only together with the box around it.
            tk::View* box = addGroup(content, "List " + n, tk::Rect{x, 416, kListWidth, 354}, tk::HeightSizable);
            // The name shares the group's title line, so it is a child of content rather than of
            // the box, and it starts 60 in to clear the title.
            tk::TextField* name = addLabel(content, tk::Rect{x + 60, 416, kListWidth - 60, 16}, "");
            name->setOutlet("swatch" + n + "Name");
            name->setTruncation(tk::Truncation::Middle);
            (list == 1 ? swatch1Name : swatch2Name) = name;

            struct Command {
                const char* title;
                std::string action;
                std::function<void()> run;
            };
            // The closures copy list; a reference to the loop variable would dangle by the time a
            // button is pressed.
            std::vector<Command> commands = {
                {"Load…", "loadSwatch" + n + ":", [this, list] { loadSwatch(list); }},
                {"Append…", "appendSwatch" + n + ":", [this, list] { appendSwatch(list); }},
                {"Save…", "saveSwatch" + n + ":", [this, list] { saveSwatch(list); }},
                {"Clear", "killSwatch" + n + ":", [this, list] { killSwatch(list); }},
                {"Sort by name", "sortAlpha" + n + ":", [this, list] { sortAlpha(list); }},
                {"Sort by hue", "sortHue" + n + ":", [this, list] { sortHue(list); }},
                {"Delete", "deleteSwatch" + n + ":", [this, list] { deleteSwatch(list); }},
                {"Print…", list == 1 ? "printFirstSwatch:" : "printSecondSwatch:", [this, list] { printSwatch(list); }},
            };
            if (list == 1) {
                // Index 2 puts the colour book right after Append. List 1 ends up with 11
                // commands, while list 2 keeps the 8 above.
                commands.insert(commands.begin() + 2, {"Colour book…", "loadASE:", [this] { loadASE(); }});
                commands.push_back({"Use as 1st", "editSwatch:", [this] { editSwatch(); }});
                commands.push_back({"Write 1st", "writeToSwatch:", [this] { writeToSwatch(); }});
            }
            const double bw = 94;
            for (size_t i = 0; i < commands.size(); ++i) {
                const double bx = (i % 6) * (bw + 2);
                // Six buttons go to a row: index 7 lands in row 1, column 1, at 96, 28. i / 6 must
                // stay an integer division to give a whole row. Two rows end at 54, above the
                // search field at 60; a 13th command would run into it.
                const double by = (i / 6) * 28.0;
                addButton(box, tk::Rect{bx, by, bw, 26}, commands[i].title, commands[i].action, commands[i].run);
            }

            tk::SearchField* find = box->add<tk::SearchField>(tk::Rect{0, 60, 220, 22});
            find->setOutlet("findColor" + n);
            find->setPlaceholder("Search names");
            find->onTextChange = [this, list](tk::TextField&) { searchTextDidChange(list); };
            tk::Stepper* step = box->add<tk::Stepper>(tk::Rect{224, 59, 18, 24});
            step->setOutlet("seachStep" + n);
            step->setAction(list == 1 ? "jumpFirst:" : "jumpSecond:", [this, list](tk::Control&) { jumpHit(list); });
            // The stepper and the found label start disabled, as no search has been made yet.
            step->setEnabled(false);
            tk::TextField* found = addLabel(box, tk::Rect{248, 62, 160, 18}, "");
            found->setOutlet("found" + n);
            found->setEnabled(false);

            tk::ScrollView* scroll = box->add<tk::ScrollView>(tk::Rect{0, 88, kListWidth, kListHeight});
            scroll->setGiveWayMask(tk::HeightSizable);
            scroll->setOutlet(list == 1 ? "swatch1Scroller" : "swatch2scroller");
            scroll->setHasVerticalScroller(true);
            // The list is 16 narrower than its scroll view, which leaves a strip for the vertical
            // scroller.
            auto* view = scroll->setDocumentView(std::make_unique<CSwatchList>(tk::Rect{0, 0, kListWidth - 16, kListHeight}));
            view->setOutlet("swatch" + n);
            if (list == 1) {
                // Both branches must set the same five members; listView, for one, would otherwise
                // return null for that list.
                findColor1 = find, seachStep1 = step, found1 = found, swatch1Scroller = scroll, swatch1 = view;
            } else {
                findColor2 = find, seachStep2 = step, found2 = found, swatch2scroller = scroll, swatch2 = view;
            }
        }

        swatchContextMenu = std::make_shared<tk::Menu>("List 1");
        // The menu items call the same methods as the buttons, so a change to what a command does
        // belongs in those methods to reach both.
        swatchContextMenu->addItem("Use as 1st color", [this] { editSwatch(); });
        swatchContextMenu->addItem("Write 1st color here", [this] { writeToSwatch(); });
        swatchContextMenu->addSeparator();
        swatchContextMenu->addItem("Delete", [this] { deleteSwatch(1); });
        swatchContextMenu2 = std::make_shared<tk::Menu>("List 2");
        swatchContextMenu2->addItem("Delete", [this] { deleteSwatch(2); });

        // ---- undo, page setup, Cancel and OK
        tk::View* bar = content->add<tk::View>(tk::Rect{10, 780, kWindowWidth - 20, 34});
        bar->setFlipped(true);
        // The buttons are placed in the bar's own coordinates, so moving the bar on a small screen
        // carries the whole row along.
        bar->setGiveWayMask(tk::MinYMargin);
        undoButton = addButton(bar, tk::Rect{0, 2, 90, 28}, "Undo", "doUndo:", [this] { doUndo(); });
        undoButton->setOutlet("undoButton");
        redoButton = addButton(bar, tk::Rect{94, 2, 90, 28}, "Redo", "doRedo:", [this] { doRedo(); });
        redoButton->setOutlet("redoButton");
        addButton(bar, tk::Rect{188, 2, 110, 28}, "Undo history", "showProtocolWindow:", [this] { showProtocol(); });
        addButton(bar, tk::Rect{302, 2, 110, 28}, "Page setup…", "setupPrintPage:", [this] { setupPrintPage(); });
        // Placed from the right edge of the 1160-wide bar: Cancel spans 910 to 1010 and OK 1020 to
        // 1160.
        cancelButton = addButton(bar, tk::Rect{kWindowWidth - 20 - 250, 2, 100, 28}, "Cancel", "cancelPressed:",
                                 [this] { cancelPressed(); });
        cancelButton->setOutlet("cancelButton");
        okButton = addButton(bar, tk::Rect{kWindowWidth - 20 - 140, 2, 140, 28}, "Use 1st color", "okPressed:",
                             [this] { okPressed(); });
        okButton->setOutlet("okButton");
        okButton->setDefaultButton(true);

        // The close button is Cancel.
        window->shouldClose = [this] {
            cancelPressed();
            // Refusing the close keeps the window from going by itself, which leaves its end to
            // cancelPressed.
            return false;
        };
        // The width may not shrink at all, the height only to 694.
        window->setContentMinSize({kWindowWidth, kWindowLeastHeight});
        // window_ is the controller's owning reference; tabloraWindow is a plain pointer that
        // relies on it. Both are set after the controls are made, so the check at the top of
        // loadWindow does not mistake a half-built window for a finished one.
        window_ = window;
        tabloraWindow = window.get();
        // Comes last because it works on buttons, switches and a slider whose members must be set
        // by then.
        wireColorControls();
        return true;
    }, "failed to load pinxoraDialog xib");
}
