// The all-variants window "allVariantes": a column per colourway, a row per colour. A cell
// dragged onto another copies its colour (Shift: swaps; Option: the whole set); a right
// click makes a column the current colourway. The main window follows every change.
#pragma once

#include "PinxoraData.h"
#include "sheets/VarianteGeometry.h"

#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

#include <cstdint>
#include <memory>

namespace tk { class Window; class TextField; }

class allVariantesControler;
extern allVariantesControler* gallVariantesControler;

class allVariantesControler {
public:
    allVariantesControler();
    ~allVariantesControler();
    allVariantesControler(const allVariantesControler&) = delete;
    allVariantesControler& operator=(const allVariantesControler&) = delete;

    static allVariantesControler* AllVariantesControler() { return gallVariantesControler; }
    bool init();
    void windowWillClose();
    void okPressed();
    int16_t showAllVariantWindow();

    tk::Window* allVarWindow = nullptr;

private:
    std::shared_ptr<tk::Window> window_;
    tk::ScrollView* tableScroll_ = nullptr;  // in the window, around the table
    bool stopped_ = false;
};

class allVariantesView : public tk::View, public tk::DropTarget {
public:
    explicit allVariantesView(const tk::Rect& frame);
    bool isFlipped() const override { return true; }
    int16_t getNvisibles() const;
    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool prepareForDragOperation(const tk::DraggingInfo& info) override;
    void mouseDragged(const tk::Event& e) override;
    void swapColor(int16_t destVariant, int16_t destColor, int16_t srcColor);
    void copyColor(int16_t destVariant, int16_t destColor, int16_t srcColor);
    bool performDragOperation(const tk::DraggingInfo& info) override;
    void mouseDown(const tk::Event& e) override;
    void rightMouseDown(const tk::Event& e) override;
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;

    float columnWidth() const;
    varigeo::TableHit hit(tk::Point p) const;
    tk::Rect cellRect(int variant, int color) const;
    tk::Rect nameFieldRect(int variant) const;
    tk::TextField* nameField(int variant) const { return variant >= 0 && variant < kVariantCount ? varNameField[variant] : nullptr; }

    tk::TextField* varNameField[kVariantCount] = {};
    int16_t startVar = -1;
    int16_t colorHit = -1;
    uint64_t modifiers = 0;

private:
    void layOutFields();
    // After a change: this view, then the main window's picture, views and names.
    void changed();
};
