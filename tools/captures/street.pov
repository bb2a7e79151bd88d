#version 3.7;
// A street between rows of tall buildings, a strip of cloudy sky above: the cameras walk an oval down the
// middle of the street, looking at points that move along it.
global_settings { assumed_gamma 1.0 }
#declare Ang = clock * 2 * pi;
#declare Loc = <7.0*cos(Ang), 1.6 + 0.3 * sin(3 * Ang), 1.6*sin(Ang)>;
#declare At = <7.0*cos(Ang + 0.9), 2.6, 0.3*sin(2 * Ang)>;
#declare Fov = 68;
#include "camera.inc"
light_source { <-20, 40, -12> color rgb 1.0 }
light_source { <15, 10, 18> color rgb 0.45 shadowless }
sky_sphere { pigment { granite turbulence 0.5 scale 0.5 color_map { [0 rgb <0.3,0.5,0.88>] [0.5 rgb <0.58,0.72,0.95>] [0.75 rgb <0.93,0.93,0.97>] [1 rgb <1,1,1>] } } }
// Road and pavements.
plane { y, 0 pigment { granite scale 0.6 color_map { [0 rgb <0.25,0.25,0.27>] [1 rgb <0.45,0.44,0.42>] } } finish { diffuse 0.8 } }
#for (S, -1, 1, 2)
  box { <-40, 0, S*3.2>, <40, 0.12, S*4.5> pigment { checker color rgb <0.7,0.68,0.62> color rgb <0.55,0.53,0.5> scale 0.5 } }
#end
// Buildings on both sides: facades of brick or plaster with rows of windows.
#macro Building(X0, X1, Side, H, C)
  union {
    box { <X0, 0, Side*4.5>, <X1, H, Side*10> pigment { brick color rgb C color rgb <0.86,0.83,0.76> brick_size <0.35,0.16,0.35> mortar 0.025 } }
    #for (F, 0, int(H / 3) - 1)
      #for (W, 0, int((X1 - X0) / 1.6) - 1)
        box { <X0 + 0.5 + W*1.6, 1.2 + F*3, Side*4.49>, <X0 + 1.3 + W*1.6, 2.5 + F*3, Side*4.6>
          pigment { granite scale 0.3 color_map { [0 rgb <0.15,0.2,0.3>] [1 rgb <0.45,0.55,0.6>] } } }
      #end
    #end
  }
#end
Building(-40, -22, -1, 12, <0.7,0.35,0.22>)
Building(-22, -9, -1, 15, <0.55,0.52,0.5>)
Building(-9, 3, -1, 10, <0.75,0.6,0.4>)
Building(3, 14, -1, 14, <0.6,0.3,0.25>)
Building(14, 40, -1, 11, <0.65,0.62,0.55>)
Building(-40, -16, 1, 14, <0.6,0.55,0.45>)
Building(-16, -4, 1, 11, <0.72,0.4,0.3>)
Building(-4, 9, 1, 16, <0.5,0.5,0.55>)
Building(9, 21, 1, 12, <0.78,0.62,0.45>)
Building(21, 40, 1, 13, <0.62,0.35,0.28>)
// Things in the street: parked cars, a kiosk, bollards, a bench.
#macro Car(X, Z, C)
  union {
    box { <-1.9, 0.3, -0.85>, <1.9, 1.0, 0.85> }
    box { <-1.0, 1.0, -0.8>, <1.0, 1.5, 0.8> }
    pigment { bumps scale 0.2 color_map { [0 rgb C] [1 rgb C * 0.6] } } translate <X, 0, Z>
  }
#end
Car(-5.5, -2.2, <0.7,0.1,0.1>)
Car(4.0, 2.3, <0.1,0.3,0.7>)
Car(11.0, -2.3, <0.85,0.8,0.2>)
box { <-1.2, 0, -0.8>, <0.6, 2.4, 0.6> pigment { agate scale 0.4 color_map { [0 rgb <0.2,0.5,0.3>] [1 rgb <0.8,0.85,0.6>] } } translate <1.5, 0, -0.3> }
#for (K, 0, 6) cylinder { <-9 + K*3, 0.12, 3.0>, <-9 + K*3, 1.0, 3.0>, 0.12 pigment { rgb <0.3,0.3,0.32> } } #end
box { <-2.5, 0.12, -3.1>, <0.5, 0.6, -2.6> pigment { wood scale 0.1 color_map { [0 rgb <0.6,0.4,0.2>] [1 rgb <0.3,0.2,0.1>] } } }
