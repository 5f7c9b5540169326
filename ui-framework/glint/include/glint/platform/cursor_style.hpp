// The pointer shapes a view can ask for. The order is each style's number,
// which a platform maps to its own cursors.
#pragma once

#include <cstdint>

namespace glint::platform {

enum class CursorStyle : uint8_t {
    Arrow,
    IBeam,
    Crosshair,
    ClosedHand,
    OpenHand,
    PointingHand,
    ResizeLeft,
    ResizeRight,
    ResizeLeftRight,
    ResizeUp,
    ResizeDown,
    ResizeUpDown,
    ResizeUpLeftDownRight,
    ResizeUpRightDownLeft,
    ResizeColumn,
    ResizeRow,
    IBeamCursorForVerticalLayout,
    OperationNotAllowed,
    DragLink,
    DragCopy,
    ContextualMenu,
    None,
};

}  // namespace glint::platform
