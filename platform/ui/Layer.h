#pragma once

#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class Layer;
using LayerPtr = std::shared_ptr<Layer>;

/** What a view gives its layer: the drawing, and the decision whether a change animates. */
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    /** Draws the layer's contents; answers false when there is nothing to draw (no bitmap kept). */
    virtual bool drawLayer(Layer& layer, GraphicsContext& ctx) = 0;
    /** The animation for a change of `property`, or none (the change shows at once). */
    virtual std::optional<ActionParams> actionForLayer(Layer& layer, LayerProperty property) = 0;
};

/** A node of the layer tree: geometry, appearance, contents and sublayers. Property setters
    change the model at once; a change may start an animation, which moves only the presentation
    value the compositor draws. Layers with a delegate (view layers) animate only when the
    delegate says so; other layers animate implicitly over the transaction's duration (0.25 s),
    except in the turn they were made and while actions are disabled.
    `setNeedsDisplay` asks for one `drawInContext` in the display stage at the end of the turn;
    the drawing is kept as a bitmap and stretched to the bounds until the next one. Main thread only. */
class Layer : public std::enable_shared_from_this<Layer> {
public:
    static LayerPtr layer() { return std::make_shared<Layer>(); }
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Geometry
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchor_; }
    void setAnchorPoint(Point p);
    AffineTransform affineTransform() const { return transform_; }
    void setAffineTransform(const AffineTransform& t);
    /** The bounds in the superlayer's coordinates (the box of the transformed bounds). */
    Rect frame() const;
    void setFrame(const Rect& r);
    double zPosition() const { return z_; }
    void setZPosition(double z) { z_ = z; changed(); }

    // Appearance
    double opacity() const { return opacity_; }
    /** Group opacity: the layer and its sublayers are composed first, then faded together. */
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    bool masksToBounds() const { return masks_; }
    void setMasksToBounds(bool m);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    Color borderColor() const { return borderColor_; }
    void setBorderColor(Color c);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    // Shadow
    Color shadowColor() const { return shadowColor_; }
    void setShadowColor(Color c) { shadowColor_ = c; changed(); }
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) { shadowOffset_ = s; changed(); }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r; changed(); }
    const std::optional<Path>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<Path> p) { shadowPath_ = std::move(p); changed(); }

    // Contents
    ImagePtr contents() const { return contents_; }
    void setContents(ImagePtr image);
    /** The part of the contents shown, in unit coordinates (0, 0, 1, 1 = all), stretched to the bounds. */
    Rect contentsRect() const { return contentsRect_; }
    void setContentsRect(const Rect& r);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s) { contentsScale_ = s; setNeedsDisplay(); }

    // Tree
    Layer* superlayer() const { return superlayer_; }
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    void addSublayer(const LayerPtr& l);
    void insertSublayer(const LayerPtr& l, std::size_t index);
    void insertSublayerBelow(const LayerPtr& l, const Layer* sibling);
    void insertSublayerAbove(const LayerPtr& l, const Layer* sibling);
    void replaceSublayer(const Layer* old, const LayerPtr& with);
    void removeFromSuperlayer();

    // Display
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    void displayIfNeeded();
    /** Draws the contents; the base asks the delegate. Called in the display stage. */
    virtual void drawInContext(GraphicsContext& ctx);
    /** The bitmap of the last display, or null when nothing was drawn. */
    ImagePtr backingImage() const { return backing_; }
    std::uint64_t displayCount() const { return displayCount_; }

    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* d) { delegate_ = d; }

    // Animation
    void addAnimation(const BasicAnimation& a, const std::string& key = {});
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    bool isAnimating(LayerProperty p) const;
    std::size_t animationCount() const { return animations_.size(); }
    /** What the compositor draws now for a property. */
    AnimValue presentationValue(LayerProperty p) const;
    double presentationOpacity() const { return presentationValue(LayerProperty::Opacity).number(); }
    Point presentationPosition() const { return presentationValue(LayerProperty::Position).point(); }
    Rect presentationBounds() const { return presentationValue(LayerProperty::Bounds).rect(); }

    // Coordinates (model values)
    /** The transform from this layer's coordinates to its superlayer's. */
    AffineTransform transformToSuperlayer() const;
    Point convertPointToLayer(Point p, const Layer* other) const;
    Point convertPointFromLayer(Point p, const Layer* other) const;
    Rect convertRectToLayer(const Rect& r, const Layer* other) const;

    /** Internal: ends due animations; answers whether any still run. */
    bool advanceAnimations(double now);
    /** Internal: the earliest end among running animations (infinity when none). */
    double nextAnimationEnd() const;

protected:
    /** Something visible changed: the window repaints at the end of the turn. */
    void changed();

private:
    struct Running {
        LayerProperty property;
        std::string key;
        AnimValue from, to;
        bool toModel;
        double begin, duration;
        AnimationCurve curve;
        std::function<void(bool)> completion;
        std::shared_ptr<AnimationGroup> group;
    };
    AnimValue modelValue(LayerProperty p) const;
    void willChange(LayerProperty p, const AnimValue& oldValue);
    void addRunning(Running r);
    void finish(Running& r, bool finished);
    AffineTransform transformToRoot() const;

    Rect bounds_;
    Point position_;
    Point anchor_{0.5, 0.5};
    AffineTransform transform_;
    double z_ = 0;
    double opacity_ = 1;
    bool hidden_ = false;
    Color background_ = Color::clear();
    double cornerRadius_ = 0;
    bool masks_ = false;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    bool opaque_ = false;
    std::string name_;
    Color shadowColor_ = Color::black();
    double shadowOpacity_ = 0;
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::optional<Path> shadowPath_;
    ImagePtr contents_;
    Rect contentsRect_{0, 0, 1, 1};
    double contentsScale_ = 1;
    Layer* superlayer_ = nullptr;
    std::vector<LayerPtr> sublayers_;
    bool needsDisplay_ = false;
    ImagePtr backing_;
    std::uint64_t displayCount_ = 0;
    bool drew_ = false;
    LayerDelegate* delegate_ = nullptr;
    std::vector<Running> animations_;
    std::uint64_t createdTurn_ = 0;
};

/** A layer that draws one string. */
class TextLayer : public Layer {
public:
    static std::shared_ptr<TextLayer> layer() { return std::make_shared<TextLayer>(); }
    const std::string& string() const { return string_; }
    void setString(std::string s) { string_ = std::move(s); setNeedsDisplay(); }
    const Font& font() const { return font_; }
    void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    void setFontName(const std::string& name) { font_ = Font::fontWithName(name, font_.pointSize()); setNeedsDisplay(); }
    void setFontSize(double s) { font_ = font_.withSize(s); setNeedsDisplay(); }
    Color foregroundColor() const { return foreground_; }
    void setForegroundColor(Color c) { foreground_ = c; setNeedsDisplay(); }
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment a) { alignment_ = a; setNeedsDisplay(); }
    void drawInContext(GraphicsContext& ctx) override;

private:
    std::string string_;
    Font font_ = Font::systemFontOfSize(36);
    Color foreground_ = Color::white();
    TextAlignment alignment_ = TextAlignment::Left;
};

/** Renders a layer tree, as the compositor draws it on screen, into an image of the root's
    bounds (presentation values, group opacity, corner masks, shadows). Displays pending layers first. */
ImagePtr renderLayerToImage(Layer& root, double scale = 1);

} // namespace ui
