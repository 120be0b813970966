#pragma once

#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"
#include "platform/ui/accessibility/AccessibilityTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ui {

class View;
class Window;
using ViewPtr = std::shared_ptr<View>;

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right,
                         TopLeft, TopRight, BottomLeft, BottomRight };

/** Options of view animations: flags plus one curve. */
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
};

/** A rectangle of the view tree, backed by a layer. Geometry: `frame` in the superview's
    coordinates, `bounds` in its own (the origin is the scroll offset), `center` and `transform`.
    Changes of size lay out again in the layout stage of the turn, resize subviews by their
    autoresizing masks, and with the Redraw content mode call the virtual setNeedsDisplay.
    Drawing happens in the display stage, once per turn, through drawRect. Hit tests skip hidden
    views, views without user interaction and views with alpha below 0.01. Main thread only. */
class View : public Responder, public LayerDelegate, public std::enable_shared_from_this<View> {
public:
    /** Views are always owned by shared pointers: create them with make<T>(...). */
    template <class T = View, class... A>
    static std::shared_ptr<T> make(A&&... args) {
        return std::make_shared<T>(std::forward<A>(args)...);
    }
    static ViewPtr make(const Rect& frame) { return std::make_shared<View>(frame); }
    explicit View(const Rect& frame = {}, LayerPtr layer = nullptr);
    ~View() override;

    Layer& layer() const { return *layer_; }
    const LayerPtr& layerPtr() const { return layer_; }

    // Geometry
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point c) { layer_->setPosition(c); }
    AffineTransform transform() const { return layer_->affineTransform(); }
    void setTransform(const AffineTransform& t);

    // Appearance
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double a) { layer_->setOpacity(a); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool h) { layer_->setHidden(h); }
    Color backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(Color c) { layer_->setBackgroundColor(c); }
    bool isOpaque() const { return layer_->isOpaque(); }
    void setOpaque(bool o) { layer_->setOpaque(o); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m) { contentMode_ = m; }
    Rect contentStretch() const { return contentStretch_; }
    void setContentStretch(const Rect& r) { contentStretch_ = r; }
    Color tintColor() const;
    void setTintColor(std::optional<Color> c) { tint_ = c; }

    // Identity and interaction
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t t) { tag_ = t; }
    /** This view or the first descendant (depth first) with the tag. */
    View* viewWithTag(std::int64_t tag);
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool on) { interaction_ = on; }
    bool isMultipleTouchEnabled() const { return multiTouch_; }
    void setMultipleTouchEnabled(bool on) { multiTouch_ = on; }
    bool isExclusiveTouch() const { return exclusive_; }
    void setExclusiveTouch(bool on) { exclusive_ = on; }
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned m) { autoresizing_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

    // Tree
    View* superview() const { return superview_; }
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    virtual Window* window() const;
    void addSubview(const ViewPtr& v);
    void insertSubview(const ViewPtr& v, std::size_t index);
    void insertSubviewAbove(const ViewPtr& v, const View* sibling);
    void insertSubviewBelow(const ViewPtr& v, const View* sibling);
    void bringSubviewToFront(const View* v);
    void sendSubviewToBack(const View* v);
    void exchangeSubviews(std::size_t i, std::size_t j);
    virtual void removeFromSuperview();
    bool isDescendantOfView(const View* v) const;
    virtual void willMoveToSuperview(View*) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View*) {}
    virtual void willRemoveSubview(View*) {}

    // Layout and drawing
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual Size sizeThatFits(Size s) const { (void)s; return bounds().size; }
    virtual void sizeToFit();
    virtual void setNeedsDisplay();
    void setNeedsDisplayInRect(const Rect&) { setNeedsDisplay(); }
    /** Draws the view's contents in bounds coordinates; the base draws nothing and keeps no bitmap. */
    virtual void drawRect(GraphicsContext& ctx, const Rect& rect);

    // Coordinates (null = the window's coordinates)
    Point convertPointToView(Point p, const View* v) const;
    Point convertPointFromView(Point p, const View* v) const;
    Rect convertRectToView(const Rect& r, const View* v) const;
    Rect convertRectFromView(const Rect& r, const View* v) const;

    // Hit testing
    virtual View* hitTest(Point p);
    virtual bool pointInside(Point p) const { return bounds().contains(p); }

    // Responder
    Responder* nextResponder() const override;
    /** The controller placed between this view and its superview in the responder chain. */
    void setViewDelegate(Responder* controller) { viewDelegate_ = controller; }
    Responder* viewDelegate() const { return viewDelegate_; }

    // Animation
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool)> completion = nullptr);
    static void animateWithDuration(double duration, double delay, unsigned options,
                                    const std::function<void()>& animations, std::function<void(bool)> completion);
    static void beginAnimations(const std::string& id = {});
    static void setAnimationDuration(double d);
    static void setAnimationDelay(double d);
    static void setAnimationCurve(AnimationCurve c);
    static void setAnimationBeginsFromCurrentState(bool on);
    /** Called once when the animations of this begin/commit pair stop. */
    static void setAnimationDidStop(std::function<void(const std::string& id, bool finished)> fn);
    static void commitAnimations();
    static void setAnimationsEnabled(bool on);
    static bool areAnimationsEnabled();
    static void performWithoutAnimation(const std::function<void()>& fn);
    static double defaultAnimationDuration() { return 0.2; }

    // LayerDelegate
    bool drawLayer(Layer& layer, GraphicsContext& ctx) override;
    std::optional<ActionParams> actionForLayer(Layer& layer, LayerProperty property) override;

    /** Renders the view and its subviews, as shown, into an image of its bounds. */
    ImagePtr renderToImage(double scale = 1);

    // Accessibility: what a screen reader reads. Values set here win over the class's defaults.
    virtual bool isAccessibilityElement() const;
    void setIsAccessibilityElement(bool on);
    virtual std::string accessibilityLabel() const;
    void setAccessibilityLabel(std::optional<std::string> s);
    virtual std::string accessibilityHint() const;
    void setAccessibilityHint(std::optional<std::string> s);
    virtual std::string accessibilityValue() const;
    void setAccessibilityValue(std::optional<std::string> s);
    virtual AccessibilityTraits accessibilityTraits() const;
    void setAccessibilityTraits(AccessibilityTraits t);
    std::string accessibilityIdentifier() const;
    void setAccessibilityIdentifier(std::optional<std::string> s);
    /** In window coordinates: the view's bounds unless one was set. */
    virtual Rect accessibilityFrame() const;
    void setAccessibilityFrame(std::optional<Rect> r);
    /** Hides this view's subtree (not the view itself) from screen readers. */
    bool accessibilityElementsHidden() const;
    void setAccessibilityElementsHidden(bool h);
    /** Screen readers ignore the view's siblings while it is shown. */
    bool accessibilityViewIsModal() const;
    void setAccessibilityViewIsModal(bool m);
    virtual void accessibilityIncrement() {}
    virtual void accessibilityDecrement() {}
    /** The screen reader's double tap; answers whether the view handled it. */
    virtual bool accessibilityActivate() { return false; }

protected:
    virtual bool defaultIsAccessibilityElement() const { return false; }
    virtual std::string defaultAccessibilityLabel() const { return {}; }
    virtual std::string defaultAccessibilityValue() const { return {}; }
    virtual AccessibilityTraits defaultAccessibilityTraits() const { return AccessibilityTraitNone; }

    virtual void boundsSizeChanged(Size oldSize);
    void autoresizeSubviews(Size oldSize);
    View* superview_ = nullptr;

private:
    void attachLayer(const ViewPtr& v, std::size_t index);
    void notifyWindowChange();

    LayerPtr layer_;
    std::vector<ViewPtr> subviews_;
    Responder* viewDelegate_ = nullptr;
    std::int64_t tag_ = 0;
    bool interaction_ = true, multiTouch_ = false, exclusive_ = false;
    unsigned autoresizing_ = 0;
    bool autoresizesSubviews_ = true;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    Rect contentStretch_{0, 0, 1, 1};
    std::optional<Color> tint_;
    bool needsLayout_ = false;
    bool layoutQueued_ = false;
    bool drewContent_ = false;
    std::unique_ptr<AccessibilityInfo> ax_;
    AccessibilityInfo& ax();
};

} // namespace ui
